/*
 * Checks how a picture's colour profile, EXIF, XMP, IPTC and resolution are read from JPEG
 * segments or PNG chunks and rewritten for the top or bottom half the picture is cut into. EXIF
 * tests build an exif_block, serialise it with saved, pass it through exif_for_half and parse the
 * result with reread, so they compare what a reader would find as well as raw bytes. XMP tests
 * build source and expected packets with the same string helpers, which makes an exact comparison
 * possible. What is left out is reported as lines appended to a reasons vector, whose exact
 * wording and order are compared. Later tests run whole pictures through jpeg_metadata or
 * png_metadata and then metadata_for_half or metadata_for_halves.
 */
#include "codec/icc_chunks.h"
#include "codec/jpeg_segments.h"
#include "codec/png_metadata.h"
#include "exif_builder.h"
#include "meta/exif_for_half.h"
#include "meta/halves_policy.h"
#include "meta/icc_check.h"
#include "meta/iptc.h"
#include "meta/jpeg_room.h"
#include "meta/resolution.h"
#include "meta/xmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using namespace exif_test;

namespace {

// A profile with a header a colour-managed reader accepts and no tags, and
// a body of distinct bytes so a misplaced segment shows.
std::string icc_profile(std::size_t size, const char *device_class = "mntr",
                        const char *colour_space = "RGB ")
{
    // The first 132 bytes start as zeros, so the tag count at 128 to 131 reads as zero. A size
    // under 36 would make the replace calls below throw, so the callers that want a shorter
    // profile cut one down with substr instead.
    std::string profile(size, '\0');
    // Multiplying by 7 alone would repeat every 256 bytes, so two parts taken a multiple of 256
    // apart would look alike. Adding i / 251 breaks that period. A size of 132 or less has no body
    // and the loop does not run.
    for (std::size_t i = 132; i < size; ++i)
        profile[i] = static_cast<char>(i * 7 + i / 251);
    // The profile states its own length in its first four bytes, high byte first: a size of 300 is
    // 0x012C and gives 00 00 01 2C. Tests that change the length afterwards leave this field
    // disagreeing with it.
    for (int i = 0; i < 4; ++i)
        profile[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    // Each of these texts must be exactly four characters, which is why RGB and XYZ carry a
    // trailing space. A shorter one would pull the rest of the header forward and shrink the
    // profile below the length it states.
    profile.replace(12, 4, device_class);
    profile.replace(16, 4, colour_space);
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    return profile;
}

// Builds the payload of one APP2 segment: a 12-byte signature, its number counted from 1, the
// number of segments in the sequence, then its share of the profile. The signature ends in a NUL,
// so its length is given explicitly, as the plain literal would stop before it. Number and count
// take one byte each, which limits a sequence to 255 segments.
std::string icc_segment(int number, int count, const std::string &part)
{
    return std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) + static_cast<char>(count) +
           part;
}

// The size is chosen to fill two segments and leave 1001 bytes for a third, so both full segments
// and a partly filled last one are covered. The assembler gets them as third, first, second, and
// must order them by the number in their header instead of by position.
TEST(IccProfile, SplitsIntoSegmentsAndAssemblesInAnyOrder)
{
    const std::string profile = icc_profile(2 * icc_bytes_per_segment + 1001);
    std::vector<std::string> segments = icc_profile_segments(profile);

    ASSERT_EQ(segments.size(), 3u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The 14 header bytes count towards this limit, so a segment's share of the profile can be
        // 65519 bytes at most. Raising icc_bytes_per_segment past that would fail here.
        EXPECT_LE(segments[i].size(), 65533u); // what one JPEG segment holds
        EXPECT_EQ(segments[i].substr(0, 14), icc_segment(int(i) + 1, 3, ""));
    }
    EXPECT_EQ(segments[2].size(), 14u + 1001u);

    // Another APP2 segment among them is passed over.
    std::vector<std::string> shuffled{segments[2], "FPXR\0other", segments[0], segments[1]};
    std::string reason;
    EXPECT_EQ(assemble_icc_profile(shuffled, reason), profile);
    EXPECT_EQ(reason, "");
}

// A picture without a profile is not an error: an empty list, or one holding just a foreign APP2
// segment, gives an empty profile and an empty reason. Callers can therefore tell "none there"
// from "there but unusable" by the reason alone. In the other direction, an empty profile yields
// no segments, not one segment with an empty body.
TEST(IccProfile, OneSegmentAndNoneAtAll)
{
    const std::string profile = icc_profile(300);
    ASSERT_EQ(icc_profile_segments(profile), std::vector<std::string>{icc_segment(1, 1, profile)});
    std::string reason;
    EXPECT_EQ(assemble_icc_profile({icc_segment(1, 1, profile)}, reason), profile);
    EXPECT_EQ(assemble_icc_profile({"FPXR"}, reason), "");
    EXPECT_EQ(assemble_icc_profile({}, reason), "");
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(icc_profile_segments("").empty());
}

// Two failures are told apart. When the segments agree with each other but a number from 1 to the
// count is absent, the profile is incomplete, as with 1 and 3 of 3. When the headers contradict
// each other or cannot hold, it is damaged: a number used twice, differing counts, a number of
// zero or above the count, a count of zero, or a payload of 13 bytes that ends before its count.
TEST(IccProfile, BrokenSequencesAreLeftOutWithTheirReason)
{
    const struct {
        const char *name;
        std::vector<std::string> payloads;
        const char *reason;
    } cases[] = {
        {"one missing",
         {icc_segment(1, 3, "a"), icc_segment(3, 3, "c")},
         "colour profile incomplete, not copied"},
        {"the first missing", {icc_segment(2, 2, "b")}, "colour profile incomplete, not copied"},
        {"one twice",
         {icc_segment(1, 2, "a"), icc_segment(1, 2, "a"), icc_segment(2, 2, "b")},
         "colour profile damaged, not copied"},
        {"counts disagree",
         {icc_segment(1, 2, "a"), icc_segment(2, 3, "b")},
         "colour profile damaged, not copied"},
        {"number zero", {icc_segment(0, 1, "a")}, "colour profile damaged, not copied"},
        {"number past the count",
         {icc_segment(1, 1, "a"), icc_segment(2, 1, "b")},
         "colour profile damaged, not copied"},
        {"count zero", {icc_segment(1, 0, "a")}, "colour profile damaged, not copied"},
        {"cut in its header",
         {std::string("ICC_PROFILE\0\1", 13)},
         "colour profile damaged, not copied"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh string for each case keeps a reason set by the case before from satisfying this
        // one.
        std::string reason;
        EXPECT_EQ(assemble_icc_profile(test.payloads, reason), "");
        EXPECT_EQ(reason, test.reason);
    }
}

// Covers what icc_profile_refusal lets through and what it turns down. An empty answer means the
// profile may be copied; otherwise the answer is the line the user sees. Display, input and colour
// space profiles for RGB pass, while other colour spaces, device links and structural damage each
// have their own wording.
TEST(IccProfile, OnlyAnRgbProfileOfSaneSizeFitsTheHalves)
{
    std::string wrong_size = icc_profile(500);
    // A length of 500 is 0x01F4. Overwriting the low byte with 0x10 makes the field say 0x0110, or
    // 272, while the string still has 500 bytes.
    wrong_size[3] = 0x10;
    std::string no_signature = icc_profile(500);
    no_signature[36] = 'x';
    // Overwrites bytes in place, so the profile's length and its size field go on agreeing and the
    // case is judged on the changed field alone. The profile is a by-value parameter with a
    // default, so a call that names no profile starts from a fresh one and one_tag can be reused
    // by several cases.
    const auto changed = [](std::size_t at, const std::string &bytes,
                            std::string profile = icc_profile(500)) {
        profile.replace(at, bytes.size(), bytes);
        return profile;
    };
    // 501 leaves a remainder of 1 when divided by 4. The size field was written for 501 too, so
    // the length rule that applies from version 4 is what this profile fails.
    std::string version_4_odd = icc_profile(501);
    version_4_odd[8] = 4;
    // One tag, at 200 and 40 long; the variants put it outside the profile.
    const std::string one_tag = changed(128, std::string("\0\0\0\1desc\0\0\0\xC8\0\0\0\x28", 16));
    // The tag variants sit just past the limits of a 500-byte profile. A count of 32 tags needs
    // 132 + 32 * 12 = 516 bytes for its table. An offset of 0x1F8 is 504, past the end. A length
    // of 0x12D is 301, and 200 + 301 = 501 is one byte too many. The smallest profile accepted has
    // 132 bytes, a 128-byte header and the tag count; with 131 the count is cut.
    const struct {
        const char *name;
        std::string profile;
        const char *reason;
    } cases[] = {
        {"display RGB", icc_profile(500), ""},
        {"input RGB", icc_profile(500, "scnr"), ""},
        {"colour space RGB", icc_profile(132, "spac"), ""},
        {"with a tag", one_tag, ""},
        {"intent outside the defined four, as libpng lets pass", changed(64, "\0\0\0\x09"), ""},
        {"CMYK", icc_profile(500, "prtr", "CMYK"), "colour profile for CMYK pictures, not copied"},
        {"grey", icc_profile(500, "mntr", "GRAY"), "colour profile for grey pictures, not copied"},
        {"Lab", icc_profile(500, "spac", "Lab "),
         "colour profile not for RGB pictures, not copied"},
        {"device link", icc_profile(500, "link"), "colour profile not for a picture, not copied"},
        {"shorter than its header", icc_profile(500).substr(0, 127),
         "colour profile damaged, not copied"},
        {"no tag count", icc_profile(131), "colour profile damaged, not copied"},
        {"tag table past the end", changed(128, std::string("\0\0\0\x20", 4)),
         "colour profile damaged, not copied"},
        {"tag outside the profile", changed(136, std::string("\0\0\x01\xF8", 4), one_tag),
         "colour profile damaged, not copied"},
        {"tag running past the end", changed(140, std::string("\0\0\x01\x2D", 4), one_tag),
         "colour profile damaged, not copied"},
        {"no rendering intent", changed(64, std::string("\0\0\xFF\xFF", 4)),
         "colour profile damaged, not copied"},
        {"unknown connection space", changed(20, "RGB "), "colour profile damaged, not copied"},
        {"version 4 of a length not a multiple of 4", version_4_odd,
         "colour profile damaged, not copied"},
        {"size field disagrees", wrong_size, "colour profile damaged, not copied"},
        {"no signature", no_signature, "colour profile damaged, not copied"},
        {"more than a JPEG holds", icc_profile(255 * icc_bytes_per_segment + 1),
         "colour profile too large, not copied"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(icc_profile_refusal(test.profile), test.reason);
    }
    // The largest profile that fits is the largest a JPEG carries.
    const std::string largest = icc_profile(255 * icc_bytes_per_segment);
    // The limits of the two functions must match: what icc_profile_refusal accepts,
    // icc_profile_segments has to be able to split. 255 full segments is the most a one-byte count
    // can express, and with one byte more the splitter returns nothing instead of a sequence whose
    // count would overflow.
    EXPECT_EQ(icc_profile_refusal(largest), "");
    EXPECT_EQ(icc_profile_segments(largest).size(), 255u);
    EXPECT_TRUE(icc_profile_segments(largest + "x").empty());
}

// Stands for an entry the half's rewriting has no rule for. Tests look for its text afterwards to
// show that such entries survive.
constexpr std::uint16_t private_tag = 0xC7AB;

// A camera's EXIF, as a phone writes it for a 40x30 stored picture with a
// thumbnail, a GPS position and a tag of the maker's own.
exif_block camera_block(bool big_endian, int orientation = 6)
{
    // The values are picked so that a mistake shows. The resolutions differ, 350 across and 600 /
    // 2 = 300 down, so a swap or a forgotten division is visible. The stored size of 40x30 is not
    // square, so exchanged dimensions are noticed. The entries are spread over IFD0, the Exif IFD,
    // the GPS IFD and IFD1, the last of which must be gone from a half.
    exif_block block;
    block.big_endian = big_endian;
    add_text(block, ifd0, tag_make, "Nokia");
    add_text(block, ifd0, tag_model, "Lumia 1020");
    add_short(block, ifd0, tag_orientation, std::uint16_t(orientation));
    add_rational(block, ifd0, tag_x_resolution, 350, 1);
    add_rational(block, ifd0, tag_y_resolution, 600, 2);
    add_short(block, ifd0, tag_resolution_unit, 2);
    add_text(block, ifd0, tag_date_time, "2024:05:06 07:08:09");
    add_text(block, exif_ifd, tag_date_time_original, "2024:05:06 07:08:09");
    add_short(block, exif_ifd, tag_pixel_x_dimension, 40);
    add_short(block, exif_ifd, tag_pixel_y_dimension, 30);
    add_text(block, exif_ifd, private_tag, "maker's own");
    add_text(block, gps_ifd, tag_gps_latitude_ref, "N");
    add_short(block, ifd1, tag_compression, 6);
    add_rational(block, ifd1, tag_x_resolution, 72, 1);
    // The readable words between the marker bytes let a test search the serialised block for the
    // thumbnail without parsing it.
    block.thumbnail = "\xFF\xD8 a small picture \xFF\xD9";
    return block;
}

std::string camera_exif(bool big_endian, int orientation = 6)
{
    return saved(camera_block(big_endian, orientation));
}

// The half's EXIF, expected to give no reason.
std::string half_of(const std::string &exif, int orientation, int width, int height)
{
    // top_place takes the size of the whole shown picture, so the half's height is doubled to get
    // it: a half of 30x20 stands for a picture shown 30x40. Tests that expect a line in reasons
    // call exif_for_half directly instead, because this helper would fail for them.
    std::vector<std::string> reasons;
    const std::string half =
        exif_for_half(exif, orientation, top_place(width, 2 * height), reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{});
    return half;
}

// The positions, within the shorter of the two, where a and b differ.
std::vector<std::size_t> differences(const std::string &a, const std::string &b)
{
    // Bytes beyond the shorter string are not reported, so a caller who cares about the length has
    // to compare the sizes separately.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            at.push_back(i);
    return at;
}

// Where an entry's value (or its offset, for a value that does not fit in
// the entry) stands.
std::size_t field_of(const std::string &exif, int kind, std::uint16_t tag)
{
    // Uses at, which throws when the entry is absent. A fixture that lost its entry therefore ends
    // the test at once instead of handing back a position that means nothing.
    const read_block block = reread(exif);
    return block.entries.at({kind, tag}).value_at;
}

// The parameter is the byte order of the EXIF block, true for big-endian. Tests written with
// TEST_P read it through GetParam and so run once for each order.
class Exif : public testing::TestWithParam<bool> {};

// The generator turns the parameter into a readable suffix, so a failing run is listed under Intel
// (little-endian) or Motorola (big-endian) instead of a bare index.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Exif, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Motorola" : "Intel";
                         });

TEST_P(Exif, CameraBlockHasTheThumbnailToDrop)
{
    // The fixture itself: what the half's block must lose is there.
    const read_block source = reread(camera_exif(GetParam()));
    // Without these checks the later tests for a missing IFD1 could pass simply because the
    // fixture never had one.
    EXPECT_TRUE(source.walked);
    EXPECT_NE(source.ifd1_at, 0u);
    EXPECT_TRUE(has_entry(source, ifd1, tag_thumbnail_offset));
}

TEST_P(Exif, GivesTheOrientationAndResolution)
{
    const std::string exif = camera_exif(GetParam());
    // Both readers report what the camera stored. Orientation 6 comes back as it is and the
    // resolution is not turned, so x stays 350 although the upright picture will have it running
    // down. Turning it is a separate step.
    EXPECT_EQ(exif_orientation(exif), 6);
    const std::optional<picture_resolution> resolution = exif_resolution(exif);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->unit, resolution_unit::inch);
    EXPECT_EQ(resolution->x, 350);
    EXPECT_EQ(resolution->y, 300);
}

TEST_P(Exif, HalfKeepsTheCameraDateAndPlaceAndStandsUpright)
{
    // The stored picture is 40x30 and orientation 6 is a quarter turn, so it is shown 30x40 and
    // its top half is 30x20. The expected values below follow from that: the dimensions become 30
    // and 20 and the orientation becomes 1, because the half's pixels are already written upright.
    // If the 6 stayed, a viewer would turn the half a second time.
    const std::string half = half_of(camera_exif(GetParam()), 6, 30, 20);
    ASSERT_FALSE(half.empty());
    const read_block read = reread(half);

    EXPECT_EQ(read.big_endian, GetParam());
    EXPECT_EQ(exif_text(read, ifd0, tag_make), "Nokia");
    EXPECT_EQ(exif_text(read, ifd0, tag_model), "Lumia 1020");
    EXPECT_EQ(exif_text(read, ifd0, tag_date_time), "2024:05:06 07:08:09");
    EXPECT_EQ(exif_text(read, exif_ifd, tag_date_time_original), "2024:05:06 07:08:09");
    EXPECT_EQ(exif_text(read, exif_ifd, private_tag), "maker's own");
    EXPECT_EQ(exif_text(read, gps_ifd, tag_gps_latitude_ref), "N");
    EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_x_dimension), 30);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_y_dimension), 20);
    // The quarter turn swapped the resolutions across and down.
    EXPECT_EQ(exif_rational(read, ifd0, tag_x_resolution), 300);
    EXPECT_EQ(exif_rational(read, ifd0, tag_y_resolution), 350);
    EXPECT_EQ(exif_number(read, ifd0, tag_resolution_unit), 2);
    // The link to IFD1 has to be cleared along with the thumbnail. Left in place it would point
    // past the end of the shortened block.
    EXPECT_EQ(read.ifd1_at, 0u);
    EXPECT_FALSE(has_entry(read, ifd1, tag_thumbnail_offset));
}

// Guards against a rewrite that parses and serialises the whole block again, which could move
// values that other data refers to by offset. The half must be the source cut at IFD1, with
// differences limited to a known list of positions.
TEST_P(Exif, HalfIsTheSourceBlockWithOnlyItsEditsChanged)
{
    const std::string source = camera_exif(GetParam());
    const std::string half = half_of(source, 6, 30, 20);
    // The thumbnail, its IFD and its values were the tail, and are cut off.
    const read_block read = reread(source);
    // Works as an equality because the serialised block puts IFD1 and what belongs to it last, so
    // the cut needs nothing behind it to be moved.
    EXPECT_EQ(half.size(), read.ifd1_at);
    EXPECT_NE(source.find("a small picture"), std::string::npos);
    EXPECT_EQ(half.find("a small picture"), std::string::npos);

    std::vector<std::size_t> allowed;
    const auto allow = [&](std::size_t at, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            allowed.push_back(at + i);
    };
    // These three entries are SHORTs, so their new values take two bytes each at the place where
    // the old ones stood.
    allow(field_of(source, ifd0, tag_orientation), 2);
    allow(field_of(source, exif_ifd, tag_pixel_x_dimension), 2);
    allow(field_of(source, exif_ifd, tag_pixel_y_dimension), 2);
    // The resolutions' offsets, swapped, and IFD0's link to IFD1.
    const std::size_t ifd0_at = 8, ifd0_count = std::size_t(number_at(GetParam(), source, 8, 2));
    // An IFD is a two-byte count followed by entries of 12 bytes, with the value or its offset in
    // the last four. With IFD0 at 8, entry i begins at 10 + 12 * i and its field at 18 + 12 * i.
    // The resolutions are exchanged by swapping these offset fields, so the eight-byte fractions
    // themselves stay untouched.
    for (std::size_t i = 0; i < ifd0_count; ++i) {
        const std::size_t entry = ifd0_at + 2 + 12 * i;
        const auto tag = std::uint16_t(number_at(GetParam(), source, entry, 2));
        if (tag == tag_x_resolution || tag == tag_y_resolution)
            allow(entry + 8, 4);
    }
    // The four bytes after the last entry link to the next IFD. They go to zero in the half.
    allow(ifd0_at + 2 + 12 * ifd0_count, 4);
    // This proves that nothing outside the list changed. It does not prove that each listed byte
    // did; the tests that read the half's values cover that side.
    for (const std::size_t at : differences(source, half))
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), at), allowed.end()) << "byte " << at;
}

// Orientation 3 is a half turn, which leaves across and down where they were. The resolutions must
// not be swapped, and a 40x30 picture gives a half of 40x15.
TEST_P(Exif, HalfOfAnUprightPictureKeepsItsResolutions)
{
    const read_block read = reread(half_of(camera_exif(GetParam(), 3), 3, 40, 15));
    EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
    EXPECT_EQ(exif_rational(read, ifd0, tag_x_resolution), 350);
    EXPECT_EQ(exif_rational(read, ifd0, tag_y_resolution), 300);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_x_dimension), 40);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_y_dimension), 15);
}

// Orientation and the dimensions are written in the type each entry has;
// a value its type cannot hold leaves the entry out, with a line.
TEST_P(Exif, EntriesKeepTheirOwnTypes)
{
    // The shown picture is 3 x 140000, so the half is 3 x 70000. Both widths are LONG entries and
    // take the 3. Both heights are SHORT entries, which end at 65535, so 70000 cannot be stored
    // and writing it cut to 16 bits would give 4464. Changing the entry's type is not done either;
    // the entry leaves with a line.
    exif_block block;
    block.big_endian = GetParam();
    add_text(block, ifd0, tag_make, "Panasonic");
    add_long(block, ifd0, tag_orientation, 6);
    add_long(block, ifd0, tag_image_width, 80000);
    add_short(block, ifd0, tag_image_length, 30);
    add_long(block, exif_ifd, tag_pixel_x_dimension, 80000);
    add_short(block, exif_ifd, tag_pixel_y_dimension, 30);
    const std::string exif = saved(block);
    EXPECT_EQ(exif_orientation(exif), 6) << "a LONG Orientation is read";

    std::vector<std::string> reasons;
    const read_block read = reread(exif_for_half(exif, 6, top_place(3, 140000), reasons));
    // The order of the lines is part of what is compared: the Exif IFD's PixelYDimension is
    // reported before IFD0's ImageLength.
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "EXIF PixelYDimension does not fit the half's 70000, left out",
                           "EXIF ImageLength does not fit the half's 70000, left out"}));
    EXPECT_EQ(read.entries.at({ifd0, tag_orientation}).type, type_long);
    EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
    EXPECT_EQ(read.entries.at({ifd0, tag_image_width}).type, type_long);
    EXPECT_EQ(exif_number(read, ifd0, tag_image_width), 3);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_x_dimension), 3);
    EXPECT_FALSE(has_entry(read, ifd0, tag_image_length));
    EXPECT_FALSE(has_entry(read, exif_ifd, tag_pixel_y_dimension));
    EXPECT_EQ(exif_text(read, ifd0, tag_make), "Panasonic");
    // Dimensions the source does not give are not added.
    const read_block camera = reread(half_of(camera_exif(GetParam()), 6, 30, 20));
    EXPECT_FALSE(has_entry(camera, ifd0, tag_image_width));
}

// A block may repeat a tag; a reader may take any of them.
TEST(ExifFacts, RepeatedOrientationsAllBecomeUpright)
{
    // The numeric Orientations are both set to 1, each in its own type, and the textual one is
    // removed because a number cannot be written into it. If one were left at 6, a reader that
    // happened to pick it would turn the half again. Removing an entry shifts the later ones up,
    // so the count has to drop from 4 to 3.
    exif_block block;
    add_short(block, ifd0, tag_orientation, 6);
    add_long(block, ifd0, tag_orientation, 6);
    add_text(block, ifd0, tag_orientation, "6");
    add_text(block, ifd0, tag_make, "Leica");
    const std::string half = half_of(saved(block), 6, 3, 2);
    // IFD0 at 8 holds Make, then the two numeric Orientations; the text is out.
    ASSERT_EQ(number_at(false, half, 8, 2), 3u);
    const std::uint64_t expected[][3] = {{tag_make, type_ascii, 6},
                                         {tag_orientation, type_short, 1},
                                         {tag_orientation, type_long, 1}};
    // Make was added last but comes first here, since its tag number is lower and the table is in
    // tag order. The two Orientations keep the order in which they were added.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = 10 + 12 * i;
        EXPECT_EQ(number_at(false, half, at, 2), expected[i][0]);
        EXPECT_EQ(number_at(false, half, at + 2, 2), expected[i][1]);
        // The text of Make is six bytes with its NUL, too long for the four-byte field. What
        // stands there is an offset, so comparing it with an expected value would say nothing.
        if (i > 0) {
            EXPECT_EQ(number_at(false, half, at + 8, expected[i][1] == type_short ? 2 : 4),
                      expected[i][2]);
        }
    }
}

// The most entries an IFD holds, each an Orientation a reader might take:
// the edits are made in one walk of the block, so the half of a PNG's
// largest eXIf takes a moment, not the minutes of a walk after every edit.
TEST(ExifFacts, AFullTableIsHalvedInOneWalk)
{
    // 65535 is the largest count the two-byte field holds. The table alone is 65535 * 12 = 786420
    // bytes, so a cost that grows with the square of the entries becomes plain.
    exif_block block;
    for (int i = 0; i < 65535; ++i)
        add_short(block, ifd0, tag_orientation, std::uint16_t(1 + i % 8));
    const std::string exif = saved(block);
    std::vector<std::string> reasons;
    // steady_clock does not jump when the system time is set, so the measurement cannot come out
    // negative or inflated for that reason. The limit of one second is meant to separate one pass
    // from repeated passes, not to measure speed.
    const auto start = std::chrono::steady_clock::now();
    const std::string half = exif_for_half(exif, 6, top_place(30, 40), reasons);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    EXPECT_LT(taken.count(), 1.0);
    // Being too large for a JPEG segment is reported but is no ground for dropping the block. It
    // is still edited and returned, for a PNG to carry.
    EXPECT_EQ(reasons, std::vector<std::string>{
                           "EXIF too large for a JPEG segment, kept in the PNG halves only"});
    ASSERT_EQ(half.size(), exif.size());
    ASSERT_EQ(number_at(false, half, 8, 2), 65535u);
    // The source cycles through 1 to 8 and so already holds 8192 entries with the value 1. The
    // full 65535 can be reached just when the remaining ones were rewritten too.
    std::size_t upright = 0;
    for (std::size_t i = 0; i < 65535; ++i)
        upright += number_at(false, half, 10 + 12 * i + 8, 2) == 1;
    EXPECT_EQ(upright, 65535u);
}

TEST(ExifFacts, OrientationOutOfRangeOrMissingIsUpright)
{
    // The values lie on both sides of the range's ends, and 300 does not fit in one byte, where it
    // would be misread as 44. Whatever is outside 1 to 8 is treated as upright, so code that uses
    // the orientation can count on that range.
    for (const int value : {0, 1, 2, 5, 8, 9, 300}) {
        SCOPED_TRACE(value);
        exif_block block;
        add_short(block, ifd0, tag_orientation, std::uint16_t(value));
        EXPECT_EQ(exif_orientation(saved(block)), value >= 1 && value <= 8 ? value : 1);
    }
    exif_block without;
    add_text(without, ifd0, tag_make, "Sony");
    // Missing entries are no error. The orientation falls back to 1, while the resolution is an
    // empty optional and not some default figure, which lets the caller look for another source.
    EXPECT_EQ(exif_orientation(saved(without)), 1);
    EXPECT_FALSE(exif_resolution(saved(without)));
    EXPECT_EQ(exif_orientation(""), 1);
}

TEST(ExifFacts, ResolutionUnits)
{
    // Without a ResolutionUnit entry the figures are taken as per inch, the default the EXIF
    // standard gives. That differs from a unit of 1, which says there is none and leaves just the
    // ratio of the two numbers. The table's 0 makes the test skip writing the entry.
    const struct {
        int unit; // 0: no ResolutionUnit entry
        resolution_unit expected;
    } cases[] = {{0, resolution_unit::inch},
                 {1, resolution_unit::none},
                 {2, resolution_unit::inch},
                 {3, resolution_unit::centimetre}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.unit);
        exif_block block;
        block.big_endian = true;
        add_rational(block, ifd0, tag_x_resolution, 118, 1);
        add_rational(block, ifd0, tag_y_resolution, 59, 1);
        if (test.unit)
            add_short(block, ifd0, tag_resolution_unit, std::uint16_t(test.unit));
        const auto resolution = exif_resolution(saved(block));
        ASSERT_TRUE(resolution);
        EXPECT_EQ(resolution->unit, test.expected);
        EXPECT_EQ(resolution->x, 118);
        EXPECT_EQ(resolution->y, 59);
    }
}

// A little-endian TIFF header and IFD 0 with one ASCII entry (Make,
// "Canon") whose text stands after the IFD.
std::string tiff_block()
{
    // The block is 32 bytes: the header at 0, the entry count at 8, one entry from 10 to 21, the
    // link to the next IFD at 22 and the text at 26. Within the entry the tag is at 10, the type
    // at 12, the count at 14 and the offset at 18. The tests below alter fields by these
    // positions. Lengths are spelled out because the literals contain NUL bytes.
    std::string block("II*\0\x08\0\0\0", 8);
    block += std::string("\x01\0", 2);                              // one entry
    block += std::string("\x0F\x01\x02\0\x06\0\0\0\x1A\0\0\0", 12); // Make, at 26
    block += std::string("\0\0\0\0", 4);                            // no IFD 1
    block += std::string("Canon\0", 6);
    return block;
}

// Gives the base block with some bytes overwritten in place. Nothing is shifted, so the other
// fields stay correct and a test sees the effect of the one change.
std::string with(std::size_t at, const std::string &bytes)
{
    std::string block = tiff_block();
    block.replace(at, bytes.size(), bytes);
    return block;
}

TEST(ExifDamage, BlocksThatCannotBeWalkedGiveAReasonAndNothingElse)
{
    // If the unaltered block were refused, the cases below would pass without showing anything. So
    // it is first shown to go through whole, byte for byte.
    ASSERT_EQ(exif_orientation(tiff_block()), 1);
    ASSERT_EQ(half_of(tiff_block(), 1, 4, 2), tiff_block()) << "the base block is sound";

    // The damage here is in the header or in the extent of IFD0, without which no entry can be
    // located. For example, 65535 entries would need far more than the 32 bytes there are, and
    // cutting at 20 ends the block inside its one entry. Such a block is given up as a whole.
    const struct {
        const char *name;
        std::string block;
    } cases[] = {
        {"huge number of entries", with(8, std::string("\xFF\xFF", 2))},
        {"IFD 0 past the end", with(4, std::string("\0\xFF\0\0", 4))},
        {"IFD 0 inside the header", with(4, std::string("\x04\0\0\0", 4))},
        {"wrong magic number", with(2, std::string("\x2B", 1))},
        {"unknown byte order", with(0, "XX")},
        {"cut short", tiff_block().substr(0, 20)},
        {"not EXIF at all", "hello"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Bad input must be answered through reasons alone, so whatever a parser prints to the
        // console counts as a failure. Googletest allows one capture per stream at a time, which
        // means each has to be collected before the next round of the loop starts another.
        CaptureStdout();
        CaptureStderr();
        std::vector<std::string> reasons;
        const std::string half = exif_for_half(test.block, 1, top_place(4, 4), reasons);
        const int orientation = exif_orientation(test.block);
        // The result is not looked at. The call is there to show that reading the resolution of a
        // broken block neither prints nor crashes.
        exif_resolution(test.block);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(half, "");
        EXPECT_EQ(reasons, std::vector<std::string>{"EXIF damaged, not copied"});
        EXPECT_EQ(orientation, 1);
    }
}

// An entry that is itself bad is the source's: it stays as it stands, and
// the rest of the block with it.
TEST(ExifDamage, BadEntriesAndUnreachableIfdsAreKeptAsTheyStand)
{
    // A Make entry, and an EXIF IFD pointer that points back at IFD 0.
    std::string loop("II*\0\x08\0\0\0", 8);
    loop += std::string("\x02\0", 2);
    loop += std::string("\x0F\x01\x02\0\x06\0\0\0\x26\0\0\0", 12);
    loop += std::string("\x69\x87\x04\0\x01\0\0\0\x08\0\0\0", 12);
    loop += std::string("\0\0\0\0", 4);
    loop += std::string("Canon\0", 6);
    // Adding a 12-byte entry at 22 pushes the text from 26 to 38. The entry count and the Make
    // entry's offset are therefore raised by hand, so that the count of zero in the new entry
    // stays the one oddity.
    std::string zero_count = tiff_block();
    zero_count[8] = 2;
    zero_count.insert(22, std::string("\x32\x01\x02\0\0\0\0\0\0\0\0\0", 12)); // DateTime
    zero_count[18] = 0x26;
    // In the case whose count wraps, the entry claims 0x40000000 values of four bytes. Their size
    // is 2 to the power of 32, which becomes 0 in 32-bit arithmetic and would then look as if it
    // fitted. The last pointer case changes byte 30, the second entry's offset field, to 20, a
    // place in the middle of IFD0's own table.
    const struct {
        const char *name;
        std::string block;
    } cases[] = {
        {"text offset past the end", with(18, std::string("\xFF\x7F\0\0", 4))},
        {"huge count", with(14, std::string("\0\0\0\x10", 4))},
        {"count wraps the size", with(12, std::string("\x04\0\0\0\0\x40", 6))},
        {"unknown type", with(10, std::string("\x63\0", 2))},
        {"IFD 1 past the end", with(22, std::string("\0\xF0\0\0", 4))},
        {"loop", loop},
        {"an Exif IFD inside IFD 0's table",
         [loop]() mutable {
             loop[30] = 0x14;
             return loop;
         }()},
        {"an entry with no value", zero_count},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::string expected = test.block;
        // The link follows the table, at 10 + 12 * count, so it is at 22 for one entry and at 34
        // for two. Reading one byte of the count is enough for these small tables. For blocks
        // whose link is zero already this changes nothing, and the half must equal the source.
        // Because half_of is used, these cases must also give no line.
        expected.replace(8 + 2 + 12 * std::size_t(expected[8]), 4, 4, '\0'); // IFD 1 unlinked
        EXPECT_EQ(half_of(test.block, 1, 4, 2), expected);
    }
    // IFD0 empty but for its link to a thumbnail, as some wallpapers are.
    exif_block thumbnail_only;
    add_short(thumbnail_only, ifd1, tag_compression, 6);
    thumbnail_only.thumbnail = "\xFF\xD8\xFF\xD9";
    // Once the link to the thumbnail is removed, IFD0 has no entry left. The answer is an empty
    // string instead of a block that holds nothing, and it comes without a reason because nothing
    // worth telling was lost.
    EXPECT_EQ(half_of(saved(thumbnail_only), 1, 4, 2), "");
}

// Values kept apart that stand over the header or a table, as only a
// hostile block has them, are not written: the entry is left out instead.
// Two Orientations in IFD0: the first's values lie outside the block, the
// second's over IFD0's own table. Found by fuzzing, when the edits were made
// one at a time and the first's removal moved the second's offset under its
// own values, so its half could not be halved again. Made together, the
// edits leave both out and move nothing else; with a Make beside them, the
// Make is all the half keeps, and halving it again changes nothing.
TEST(ExifDamage, EntriesWhoseValuesLieOverTheStructureAreLeftOutTogether)
{
    // The first entry's offset is 0x28000008, far beyond the block. The second claims 40 values of
    // two bytes at 18, so its 80 bytes run from 18 to 98: inside the 128-byte block, but across
    // the table that ends at 38. Writing an orientation there would alter the entries themselves.
    const std::string orientations = std::string("\x12\x01\x03\0\x0a\0\0\0\x08\0\0\x28", 12) +
                                     std::string("\x12\x01\x08\0\x28\0\0\0\x12\0\0\0", 12);
    std::string exif = std::string("II*\0\x08\0\0\0\x02\0", 10) + orientations +
                       std::string("\0\0\0\0", 4) + std::string(90, '\xff');
    std::vector<std::string> reasons;
    EXPECT_EQ(exif_for_half(exif, exif_orientation(exif), top_place(3, 4), reasons), "");
    EXPECT_EQ(reasons, std::vector<std::string>{});

    // The second Orientation's values at 30, over IFD0's table as before.
    std::string with_make = std::string("II*\0\x08\0\0\0\x03\0", 10) +
                            std::string("\x0F\x01\x02\0\x04\0\0\0Ann\0", 12) + orientations +
                            std::string("\0\0\0\0", 4) + std::string(90, '\xff');
    // With Make in front, the second Orientation starts at 10 + 24 = 34 and its offset field is at
    // 42. The new offset of 30 is again within the table, which now ends at 50.
    with_make[10 + 24 + 8] = 0x1E;
    const std::string half = exif_for_half(with_make, 1, top_place(3, 4), reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{});
    ASSERT_EQ(half.size(), with_make.size());
    // Make is kept in place at 10, because its four bytes fit in the entry itself. The two entries
    // behind it are gone, so the link moves up to 22 and the 4 + 24 bytes up to 50 are zeros.
    // Nothing is cut or moved, so the bytes from 50 on are as before.
    EXPECT_EQ(number_at(false, half, 8, 2), 1u);
    EXPECT_EQ(half.substr(10, 12), with_make.substr(10, 12));
    EXPECT_EQ(half.substr(22, 28), std::string(28, '\0')) << "the link and the freed entries";
    EXPECT_EQ(half.substr(50), with_make.substr(50));
    // A half is a picture in its own right and may be halved again. Running the result through
    // once more must find nothing left to do and nothing to report.
    EXPECT_EQ(exif_for_half(half, 1, top_place(3, 4), reasons), half);
    EXPECT_EQ(reasons, std::vector<std::string>{});
}

TEST(ExifDamage, ValuesOverTheStructureAreNotWritten)
{
    exif_block block;
    add_text(block, ifd0, tag_make, "Pentax");
    // Three SHORTs take six bytes, more than the four-byte field holds, so both entries store an
    // offset. That is what lets the test move where their values are supposed to be.
    add_raw(block, ifd0, tag_orientation, type_short, 3, std::string(6, '\x06'));
    add_raw(block, exif_ifd, tag_pixel_x_dimension, type_short, 3, std::string(6, '\0'));
    std::string exif = saved(block);
    // Orientation's values moved to the header, PixelXDimension's to IFD0's
    // table.
    const auto point = [&exif](std::uint16_t tag, std::uint32_t to) {
        // Looks for the tag followed directly by the type SHORT, byte by byte from behind the
        // header, so that an entry is found in whichever IFD it stands. The offset field is eight
        // bytes into the entry. It stops at the first match, and if there is none the block is
        // left unchanged.
        for (std::size_t at = 8; at + 12 <= exif.size(); ++at)
            if (number_at(false, exif, at, 2) == tag &&
                number_at(false, exif, at + 2, 2) == type_short) {
                exif.replace(at + 8, 4, number_bytes(false, to, 4));
                return;
            }
    };
    point(tag_orientation, 0);
    point(tag_pixel_x_dimension, 8);
    std::vector<std::string> reasons;
    const std::string half = exif_for_half(exif, 1, top_place(30, 40), reasons);
    // The two entries are treated differently. PixelXDimension is missing from the half and is
    // named in a line, whereas Orientation goes silently, since a half without it is read as
    // upright anyway.
    EXPECT_EQ(reasons, std::vector<std::string>{
                           "EXIF PixelXDimension does not fit the half's 30, left out"});
    const read_block read = reread(half);
    EXPECT_TRUE(read.walked);
    // The Orientation pointed at offset 0. Writing its values there would have overwritten the
    // byte order mark and made the whole block unreadable.
    EXPECT_EQ(half.substr(0, 8), exif.substr(0, 8));
    EXPECT_EQ(exif_text(read, ifd0, tag_make), "Pentax");
    EXPECT_FALSE(has_entry(read, ifd0, tag_orientation));
    EXPECT_FALSE(has_entry(read, exif_ifd, tag_pixel_x_dimension));
}

TEST(ExifDamage, OrientationOfTheWrongTypeIsDropped)
{
    // An Orientation stored as text cannot take the number 1 in its own type, so the entry is
    // removed and not converted. No line is given for it, which half_of checks.
    exif_block block;
    add_text(block, ifd0, tag_make, "Olympus");
    add_text(block, ifd0, tag_orientation, "6");
    const read_block read = reread(half_of(saved(block), 1, 4, 2));
    EXPECT_EQ(exif_text(read, ifd0, tag_make), "Olympus");
    EXPECT_FALSE(has_entry(read, ifd0, tag_orientation));

    // With nothing else in it, the block is not worth keeping.
    exif_block only;
    add_text(only, ifd0, tag_orientation, "6");
    EXPECT_EQ(half_of(saved(only), 1, 4, 2), "");
}

// A maker note the way each vendor lays it out, with one entry whose value
// is the text SERIAL7 and stands outside the entry: its offset counts from
// the TIFF header, from the note's own start or from a TIFF header inside
// the note. The half must keep the note where it stood, so the offset still
// finds the text.
struct maker_note_layout {
    const char *vendor;
    std::string header;    // what comes before the note's IFD
    bool from_tiff_header; // else from the note's start (plus base)
    std::size_t base;      // where inside the note its own offsets count from
    bool big_endian;       // the note's IFD, whatever the block's order
};

// The layouts differ in what the offset is counted from. In Nikon's, a TIFF header of its own
// begins 10 bytes into the note, so offsets count from there. Canon has no header at all and
// counts from the start of the EXIF block, as do Sony and Panasonic. The byte order belongs to the
// note, so the tests also combine a big-endian note with a little-endian block and the reverse.
const maker_note_layout maker_notes[] = {
    {"Apple", std::string("Apple iOS\0\0\1MM", 14), false, 0, true},
    {"Canon", "", true, 0, false},
    {"Nikon", std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08", 18), false, 10, true},
    {"Sony", std::string("SONY DSC \0\0\0", 12), true, 0, false},
    {"Olympus", std::string("OLYMPUS\0II\3\0", 12), false, 0, false},
    {"Panasonic", std::string("Panasonic\0\0\0", 12), true, 0, false},
};

// The note's bytes with their offset still to be set (at offset_at).
std::string maker_note(const maker_note_layout &layout, std::size_t &offset_at,
                       std::size_t &serial_at)
{
    // The note is its header, a table with one entry, a zero link and then the text. The offset
    // field comes 10 bytes after the header and the text 18 bytes after it. For Nikon, with a
    // header of 18, that is 28 and 36. The offset is written as zero for now because its value can
    // depend on where the note ends up in the block.
    const bool big = layout.big_endian;
    std::string note = layout.header;
    note += number_bytes(big, 1, 2);
    note += number_bytes(big, 0x0A, 2) + number_bytes(big, type_ascii, 2) + number_bytes(big, 8, 4);
    offset_at = note.size();
    note += number_bytes(big, 0, 4) + number_bytes(big, 0, 4);
    serial_at = note.size();
    note += std::string("SERIAL7\0", 8);
    return note;
}

// A block with the vendor's note in the Exif IFD (or in IFD0), stored as
// the given type, and its offset set now that its place is known.
std::string block_with_note(const maker_note_layout &layout, bool big_endian, int where,
                            std::uint16_t type, std::size_t &note_at, std::size_t &note_size)
{
    std::size_t offset_at = 0, serial_at = 0;
    std::string note = maker_note(layout, offset_at, serial_at);
    // Padding to a multiple of 8 makes the length divisible by the size of each type used, up to
    // the eight bytes of a rational. Otherwise the count worked out below would round down and
    // lose the note's end. Canon's 26 bytes become 32, for example.
    note.resize((note.size() + 7) / 8 * 8, '\0');
    exif_block block = camera_block(big_endian);
    const std::uint32_t unit = type == type_long || type == type_rational
                                   ? (type == type_long ? 4 : 8)
                                   : (type == type_short ? 2 : 1);
    add_raw(block, ifd(where), tag_maker_note, type, std::uint32_t(note.size() / unit), note);
    add_text(block, exif_ifd, 0x9004, "2024:05:06 07:08:09"); // DateTimeDigitized, after it
    std::string exif = saved(block);
    // The place of the note is known only after the block has been serialised, so it is searched
    // for while its offset is still zero. This has to happen before the offset is filled in,
    // because afterwards the bytes no longer match the note searched for.
    note_at = exif.find(note);
    note_size = note.size();
    // Offsets counted from the TIFF header include the note's own position. The others do not and
    // subtract the base instead: for Nikon 36 - 10 = 26, wherever the note stands. The result is
    // written in the note's byte order, not the block's.
    const std::size_t target =
        layout.from_tiff_header ? note_at + serial_at : serial_at - layout.base;
    exif.replace(note_at + offset_at, 4, number_bytes(layout.big_endian, target, 4));
    return exif;
}

TEST_P(Exif, MakerNotesOfEveryLayoutStayWhereTheyStood)
{
    // Six layouts, two places and five types make 60 combinations for each byte order. A maker
    // note is normally of undefined type in the Exif IFD; the others are tried because the rule of
    // leaving it in place must not depend on how it is declared.
    for (const maker_note_layout &layout : maker_notes)
        for (const int where : {int(exif_ifd), int(ifd0)})
            for (const std::uint16_t type : std::vector<std::uint16_t>{
                     type_undefined, type_byte, type_short, type_long, type_rational}) {
                SCOPED_TRACE(std::string(layout.vendor) + (where == ifd0 ? " in IFD0" : "") +
                             ", type " + std::to_string(type));
                std::size_t note_at = 0, note_size = 0;
                const std::string source =
                    block_with_note(layout, GetParam(), where, type, note_at, note_size);
                ASSERT_NE(note_at, std::string::npos);
                const std::string half = half_of(source, 6, 30, 20);
                // Checked as fatal before the comparison, because substr would throw if the half
                // ended before the note.
                ASSERT_GE(half.size(), note_at + note_size);
                EXPECT_EQ(half.substr(note_at, note_size), source.substr(note_at, note_size));
                const read_block read = reread(half);
                const read_entry &entry = read.entries.at({where, tag_maker_note});
                EXPECT_EQ(entry.type, type);
                EXPECT_EQ(entry.value_at, note_at);
                EXPECT_EQ(entry.value.size(), note_size);
                // This entry was added after the note. Reading it back shows that keeping the note
                // in place did not cost the values stored around it.
                EXPECT_EQ(exif_text(read, exif_ifd, 0x9004), "2024:05:06 07:08:09");
                EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
            }
}

// The payload is a six-byte header, the name and two NULs, followed by the block. Other APP1
// payloads, such as XMP, give an empty string, and so does one that stops after the name without
// the NULs.
TEST(Exif, App1PayloadsCarryTheBlockAfterTheirHeader)
{
    const std::string block = tiff_block();
    EXPECT_EQ(app1_for_exif(block), std::string("Exif\0\0", 6) + block);
    EXPECT_EQ(exif_from_app1(app1_for_exif(block)), block);
    EXPECT_EQ(exif_from_app1("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"), "");
    EXPECT_EQ(exif_from_app1("Exif"), "");
}

// A JPEG states density per inch or per centimetre, a PNG per metre, so figures are converted and
// rounded. 350 per inch is 350 / 0.0254 = 13779.5 per metre, rounded to 13780; going back, 13780 *
// 0.0254 = 350.01 rounds to 350 again. The cases show that the round trip ends on the figure it
// began with.
TEST(Resolution, ConvertsBetweenJfifPngAndEachOther)
{
    const struct {
        const char *name;
        picture_resolution resolution;
        jfif_density jfif;
        png_physical png;
    } cases[] = {
        {"350 dpi", {resolution_unit::inch, 350, 350}, {1, 350, 350}, {1, 13780, 13780}},
        {"72 by 96 dpi", {resolution_unit::inch, 72, 96}, {1, 72, 96}, {1, 2835, 3780}},
        {"118 per cm", {resolution_unit::centimetre, 118, 118}, {2, 118, 118}, {1, 11800, 11800}},
        {"pixels twice as wide", {resolution_unit::none, 2, 1}, {0, 2, 1}, {0, 2, 1}},
        {"nothing", {}, {0, 1, 1}, {0, 1, 1}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const jfif_density jfif = jfif_density_for(test.resolution);
        EXPECT_EQ(jfif.unit, test.jfif.unit);
        EXPECT_EQ(jfif.x, test.jfif.x);
        EXPECT_EQ(jfif.y, test.jfif.y);
        const png_physical png = png_physical_for(test.resolution);
        EXPECT_EQ(png.unit, test.png.unit);
        EXPECT_EQ(png.x, test.png.x);
        EXPECT_EQ(png.y, test.png.y);
        // Through the other format and back to a JFIF density, as a PNG
        // source's halves would get it.
        const jfif_density again = jfif_density_for(resolution_from_png(png));
        // The centimetre case is left out of this comparison. A PNG has no unit but the metre, so
        // the way through it does not bring the original unit back to compare with.
        if (test.resolution.unit != resolution_unit::centimetre) {
            EXPECT_EQ(again.unit, jfif.unit);
            EXPECT_EQ(again.x, jfif.x);
            EXPECT_EQ(again.y, jfif.y);
        }
        const picture_resolution back = resolution_from_jfif(jfif);
        EXPECT_EQ(back.unit, test.resolution.unit);
        EXPECT_EQ(back.x, test.resolution.x);
        EXPECT_EQ(back.y, test.resolution.y);
    }
    // Out-of-range figures are brought into range, the same on a system
    // whose long has 32 bits.
    const jfif_density big = jfif_density_for({resolution_unit::inch, 1e6, 0.2});
    // JFIF stores densities in 16 bits, which sets the upper limit. The lower limit is 1, since
    // 0.2 would round to 0 and a density of 0 is no density.
    EXPECT_EQ(big.x, 65535);
    EXPECT_EQ(big.y, 1);
    // The first two values lie just above what a signed 32-bit integer holds and at the top of the
    // unsigned one, and the last is beyond any integer type. Converting such a double to an
    // integer is undefined in C++, so the limit has to be applied before the conversion. For a PNG
    // the limit is 2147483647, and 1 per centimetre becomes 100 per metre.
    for (const double huge : {2147483648.0, 4294967295.0, 1e300}) {
        SCOPED_TRACE(huge);
        const jfif_density density = jfif_density_for({resolution_unit::inch, huge, 300});
        EXPECT_EQ(density.x, 65535);
        EXPECT_EQ(density.y, 300);
        const png_physical physical = png_physical_for({resolution_unit::centimetre, huge, 1});
        EXPECT_EQ(physical.x, 2147483647u);
        EXPECT_EQ(physical.y, 100u);
        const jfif_density ratio = jfif_density_for({resolution_unit::none, huge, 1});
        EXPECT_EQ(ratio.x, 65535);
        EXPECT_EQ(ratio.y, 1);
    }
    // A ratio of 1 to 1 without a unit says nothing that a missing density would not, and a zero
    // on either axis makes the pair useless. A ratio of 3 to 2 does say something, as the pixels
    // are not square, so it counts even without a unit.
    EXPECT_FALSE(carries_resolution(resolution_from_jfif({0, 1, 1})));
    EXPECT_FALSE(carries_resolution(resolution_from_jfif({1, 0, 300})));
    EXPECT_FALSE(carries_resolution(resolution_from_png({1, 0, 0})));
    EXPECT_TRUE(carries_resolution(resolution_from_jfif({0, 3, 2})));
}

TEST(Resolution, JfifWithAUnitWinsOverExif)
{
    const picture_resolution jfif_dpi{resolution_unit::inch, 72, 72};
    const picture_resolution exif_dpi{resolution_unit::inch, 350, 350};
    const picture_resolution none{};
    // The picture's own density is used when it carries something, and the EXIF figure fills in
    // when it does not. With neither, the result has no unit. An EXIF resolution without a unit is
    // not taken up, even with unequal figures such as 5 and 1.
    EXPECT_EQ(choose_resolution(jfif_dpi, exif_dpi).x, 72);
    EXPECT_EQ(choose_resolution(none, exif_dpi).x, 350);
    EXPECT_EQ(choose_resolution(none, std::nullopt).unit, resolution_unit::none);
    const picture_resolution exif_no_unit{resolution_unit::none, 5, 1};
    EXPECT_FALSE(carries_resolution(choose_resolution(none, exif_no_unit)));

    const picture_resolution tall{resolution_unit::inch, 100, 200};
    // Orientations 5 to 8 include a quarter turn, so what ran across runs down afterwards and the
    // figures change places. Orientations 1 to 4 are mirrorings and the half turn, which leave
    // them alone.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const picture_resolution upright = upright_resolution(tall, orientation);
        EXPECT_EQ(upright.x, orientation >= 5 ? 200 : 100);
        EXPECT_EQ(upright.y, orientation >= 5 ? 100 : 200);
    }
}

TEST(PictureMetadata, JpegSegmentsGiveProfileExifOrientationAndResolution)
{
    const std::string profile = icc_profile(icc_bytes_per_segment + 40);
    const std::vector<std::string> segments = icc_profile_segments(profile);
    const std::string exif = camera_exif(true);
    // The list holds an XMP payload first and two EXIF payloads after it. The first EXIF one has
    // to be found behind the XMP, and the second, which has neither orientation nor resolution,
    // must not replace it.
    const std::vector<std::string> app1{"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>",
                                        app1_for_exif(exif), app1_for_exif(tiff_block())};
    std::vector<std::string> reasons;

    // The two profile segments are handed over in reverse, and no JFIF density is given, so the
    // resolution has to come from the EXIF block: 350 across, as stored.
    const picture_metadata metadata =
        jpeg_metadata(app1, {segments[1], segments[0]}, {}, std::nullopt, reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(metadata.icc_profile, profile);
    EXPECT_EQ(metadata.exif, exif);
    EXPECT_EQ(metadata.orientation, 6);
    EXPECT_EQ(metadata.resolution.unit, resolution_unit::inch);
    EXPECT_EQ(metadata.resolution.x, 350);

    // The same EXIF block still says 350, but a JFIF density with a unit is now present and wins
    // with 72. Leaving out the APP2 segments gives no profile and no line.
    const picture_metadata with_jfif =
        jpeg_metadata(app1, {}, {}, jfif_density{1, 72, 72}, reasons);
    EXPECT_EQ(with_jfif.resolution.x, 72);
    EXPECT_EQ(with_jfif.icc_profile, "");
    EXPECT_TRUE(reasons.empty());
}

// There are two ways for a profile to fail on its way out of a JPEG. The CMYK one assembles
// without trouble and is then refused for its contents; the other needs two segments for its 70000
// bytes and gets one, so it fails while being put together. Either way the picture goes on without
// a profile and exactly one line is given.
TEST(PictureMetadata, JpegProfilesLeftOutSayWhy)
{
    const struct {
        const char *name;
        std::vector<std::string> app2;
        const char *reason;
    } cases[] = {
        {"CMYK", icc_profile_segments(icc_profile(400, "prtr", "CMYK")),
         "colour profile for CMYK pictures, not copied"},
        {"a segment missing",
         {icc_profile_segments(icc_profile(70000))[0]},
         "colour profile incomplete, not copied"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> reasons;
        const picture_metadata metadata = jpeg_metadata({}, test.app2, {}, std::nullopt, reasons);
        EXPECT_EQ(metadata.icc_profile, "");
        EXPECT_EQ(reasons, std::vector<std::string>{test.reason});
    }
}

TEST(PictureMetadata, PngChunksGiveTheSame)
{
    const std::string profile = icc_profile(3000);
    const std::string exif = camera_exif(false, 8);
    std::vector<std::string> reasons;
    // 2835 per metre is 72 per inch. It is preferred to the 350 in the EXIF block, just as a JFIF
    // density is. When the chunk is absent, the EXIF figure is used.
    const picture_metadata metadata =
        png_metadata(profile, exif, "", "", png_physical{1, 2835, 2835}, reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(metadata.icc_profile, profile);
    EXPECT_EQ(metadata.exif, exif);
    EXPECT_EQ(metadata.orientation, 8);
    EXPECT_EQ(jfif_density_for(metadata.resolution).x, 72);

    const picture_metadata without_phys = png_metadata("", exif, "", "", std::nullopt, reasons);
    EXPECT_EQ(without_phys.resolution.x, 350);
    EXPECT_TRUE(reasons.empty());
}

TEST(HalfMetadata, PictureWithoutMetadataGivesHalvesWithout)
{
    // Nothing in must mean nothing out: no invented entries, no lines and no default resolution
    // passed off as real. The orientation is 1 and not 0, so later steps need no special case for
    // a picture that had none.
    std::vector<std::string> reasons;
    const picture_metadata jpeg = jpeg_metadata({}, {}, {}, jfif_density{}, reasons);
    const picture_metadata png = png_metadata("", "", "", "", std::nullopt, reasons);
    EXPECT_FALSE(carries_resolution(jpeg.resolution));
    EXPECT_FALSE(carries_resolution(png.resolution));
    EXPECT_EQ(jpeg.orientation, 1);
    const picture_metadata half = metadata_for_half(jpeg, top_place(10, 10), reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(half.icc_profile, "");
    EXPECT_EQ(half.exif, "");
    EXPECT_EQ(half.orientation, 1);
    EXPECT_FALSE(carries_resolution(half.resolution));
    const jfif_density density = jfif_density_for(half.resolution);
    EXPECT_EQ(density.unit, 0); // what libjpeg writes by default
    EXPECT_EQ(density.x, 1);
    EXPECT_EQ(density.y, 1);
}

TEST(HalfMetadata, KeepsTheProfileWhenTheExifIsDamaged)
{
    // The pieces are handled independently, so one that is broken does not take the others with
    // it. The orientation and resolution used are those already in the picture's fields, not read
    // again from the damaged block. Orientation 8 is a quarter turn, so 300 by 150 becomes 150 by
    // 300, and the half itself is marked upright.
    picture_metadata picture;
    picture.icc_profile = icc_profile(700);
    picture.exif = "damaged";
    picture.orientation = 8;
    picture.resolution = {resolution_unit::inch, 300, 150};
    std::vector<std::string> reasons;
    const picture_metadata half = metadata_for_half(picture, top_place(10, 10), reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{"EXIF damaged, not copied"});
    EXPECT_EQ(half.icc_profile, picture.icc_profile);
    EXPECT_EQ(half.exif, "");
    EXPECT_EQ(half.orientation, 1);
    EXPECT_EQ(half.resolution.x, 150);
    EXPECT_EQ(half.resolution.y, 300);
}

} // namespace

namespace {

// Opens a complete packet: the wrapper's header, the xmpmeta element and the RDF element, which is
// left open for the descriptions. The namespace declarations here are the only ones a test gets
// for free; tags with other prefixes must declare theirs.
constexpr char xmp_head[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr char xmp_tail[] = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Source and expected half are both wrapped by this function, so a comparison of whole packets
// comes down to the descriptions, and the wrapper is checked to be unchanged at the same time.
std::string packet(const std::string &descriptions)
{
    return xmp_head + descriptions + xmp_tail;
}

// The XMP of the top half, 30 x 20, of a picture shown 30 x 40.
std::string top_xmp(const std::string &packet)
{
    // Passes orientation 1 because these packets describe a picture that is not turned further,
    // and false because no gain map goes with the half. A test that expects a line has to call
    // xmp_for_half itself.
    std::vector<std::string> reasons;
    const std::string half = xmp_for_half(packet, top_place(30, 40), 1, false, reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{});
    return half;
}

TEST(Xmp, HalfGetsItsOrientationAndDimensionsAndKeepsEveryOtherByte)
{
    const char *namespaces = " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
                             " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
                             " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    // Each expected half repeats the source except for the values that must change. Single quotes,
    // spaces around the equals sign and line breaks inside a tag stay, which serialising a parsed
    // tree again would lose. The values are found by namespace and not by prefix: t:Orientation is
    // changed, o:Orientation is not, and the words in the description's text are left alone.
    // Spaces around an element's number go with the old number.
    const struct {
        const char *name;
        std::string source, half;
    } cases[] = {
        {"attributes",
         std::string("<rdf:Description") + namespaces +
             " tiff:Orientation=\"6\" exif:PixelXDimension='4000'\n   exif:PixelYDimension = "
             "\"3000\" tiff:Make=\"Canon\"/>",
         std::string("<rdf:Description") + namespaces +
             " tiff:Orientation=\"1\" exif:PixelXDimension='30'\n   exif:PixelYDimension = "
             "\"20\" tiff:Make=\"Canon\"/>"},
        {"elements",
         std::string("<rdf:Description") + namespaces +
             "><tiff:Orientation>8</tiff:Orientation><tiff:ImageWidth> 4000 "
             "</tiff:ImageWidth><tiff:ImageLength>3000</tiff:ImageLength><dc:rights><rdf:Alt>"
             "<rdf:li xml:lang=\"x-default\">&#169; Ann</rdf:li></rdf:Alt></dc:rights>"
             "</rdf:Description>",
         std::string("<rdf:Description") + namespaces +
             "><tiff:Orientation>1</tiff:Orientation><tiff:ImageWidth>30"
             "</tiff:ImageWidth><tiff:ImageLength>20</tiff:ImageLength><dc:rights><rdf:Alt>"
             "<rdf:li xml:lang=\"x-default\">&#169; Ann</rdf:li></rdf:Alt></dc:rights>"
             "</rdf:Description>"},
        {"other prefixes, and the same names in other namespaces",
         "<rdf:Description xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" xmlns:o=\"http://o.example/\""
         " o:Orientation=\"6\" t:Orientation=\"3\" o:ImageWidth=\"9\">"
         "<o:PixelXDimension>7</o:PixelXDimension><dc:description xmlns:dc=\"http://purl.org/dc/"
         "elements/1.1/\">tiff:Orientation=\"6\"</dc:description></rdf:Description>",
         "<rdf:Description xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" xmlns:o=\"http://o.example/\""
         " o:Orientation=\"6\" t:Orientation=\"1\" o:ImageWidth=\"9\">"
         "<o:PixelXDimension>7</o:PixelXDimension><dc:description xmlns:dc=\"http://purl.org/dc/"
         "elements/1.1/\">tiff:Orientation=\"6\"</dc:description></rdf:Description>"},
        {"nothing to change", "<rdf:Description rdf:about=\"\"/>",
         "<rdf:Description rdf:about=\"\"/>"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(top_xmp(packet(test.source)), packet(test.half));
    }
    // NULs that pad the packet inside its wrapper, after its root element,
    // are padding, written as the spaces XML allows there.
    std::string inside = packet(cases[0].source);
    // Four NULs, two spaces and one more NUL make seven bytes of padding, and seven spaces are
    // expected back. The length of the packet stays the same while the characters XML forbids
    // disappear.
    inside.insert(inside.find("<?xpacket end"), std::string(4, '\0') + "  " + '\0');
    std::string mended = packet(cases[0].half);
    mended.insert(mended.find("<?xpacket end"), std::string(7, ' '));
    EXPECT_EQ(top_xmp(inside), mended);
    // The padding after the packet's end, NULs included, is kept.
    const std::string padded =
        packet(cases[0].source) + std::string(40, ' ') + std::string(3, '\0');
    EXPECT_EQ(top_xmp(padded), packet(cases[0].half) + std::string(40, ' ') + std::string(3, '\0'));
}

TEST(Xmp, PacketsThatAreNotXmlAreLeftOut)
{
    // The cases are an element left open, an attribute given twice, a document type with an
    // entity, plain text and an empty string. The third could be legal XML, but a packet that
    // declares entities is refused too, so none is ever expanded.
    const std::string cases[] = {
        packet("<rdf:Description tiff:Orientation=\"6\">"),
        packet("<rdf:Description a=\"1\" a=\"2\"/>"),
        "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">]><x>&a;</x>",
        "no XML at all",
        "",
    };
    for (const std::string &xmp : cases) {
        SCOPED_TRACE(xmp);
        EXPECT_EQ(top_xmp(xmp), "");
    }
    // xmp_for_half answers a damaged packet with an empty string and no line; the line comes from
    // metadata_for_half, which knows whether there was a packet to lose. The extension segments
    // are dropped along with it, since they only continue a main packet that is no longer there.
    picture_metadata picture;
    picture.xmp = cases[0];
    picture.extended_xmp = {"http://ns.adobe.com/xmp/extension/\0 rest"};
    std::vector<std::string> reasons;
    const picture_metadata half = metadata_for_half(picture, top_place(10, 10), reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{"XMP damaged, not copied"});
    EXPECT_EQ(half.xmp, "");
    EXPECT_TRUE(half.extended_xmp.empty());
}

TEST(Xmp, JpegSegmentsGiveTheMainPacketItsExtensionAndPhotoshopsResources)
{
    const std::string main = packet("<rdf:Description rdf:about=\"\"/>");
    // The header ends in a NUL that counts towards its 35 bytes, hence the explicit length. The
    // digit after it tells the two segments apart and shows that their order is kept.
    const std::string extended_1 = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "1";
    const std::string extended_2 = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "2";
    const std::string iptc = std::string("Photoshop 3.0\0008BIM\4\4\0\0\0\0\0\4\x1C\2\x74\0", 30);
    std::vector<std::string> reasons;
    // The extension's first part comes before the main packet, so sorting must go by each
    // payload's header and not by position. Of two main packets the first is taken. The foreign
    // APP13 payload is passed over, and the EXIF block between the others is still found.
    const picture_metadata metadata =
        jpeg_metadata({extended_1, app1_for_xmp(main), app1_for_exif(tiff_block()), extended_2,
                       app1_for_xmp("a second packet")},
                      {}, {"Ducky", iptc}, std::nullopt, reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(metadata.xmp, main);
    EXPECT_EQ(metadata.extended_xmp, (std::vector<std::string>{extended_1, extended_2}));
    EXPECT_EQ(metadata.photoshop, std::vector<std::string>{iptc});
    EXPECT_EQ(metadata.exif, tiff_block());
    const picture_metadata half = metadata_for_half(metadata, top_place(10, 10), reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(half.xmp, main);
    EXPECT_EQ(half.extended_xmp, metadata.extended_xmp);
    EXPECT_EQ(half.photoshop, metadata.photoshop);
}

TEST(HalfMetadata, PiecesTooLargeForAJpegSegmentStayInThePngHalves)
{
    picture_metadata picture;
    exif_block block;
    add_text(block, ifd0, tag_make, "Sony");
    // 70000 bytes is more than the 65533 a JPEG segment holds. The note is a single value, so the
    // block cannot be made to fit by dropping something small.
    add_raw(block, exif_ifd, tag_maker_note, type_undefined, 70000, std::string(70000, 'n'));
    picture.exif = saved(block);
    picture.xmp =
        packet("<rdf:Description rdf:about=\"\">" + std::string(70000, ' ') + "</rdf:Description>");
    std::vector<std::string> reasons;
    const picture_metadata half = metadata_for_half(picture, top_place(10, 10), reasons);
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "EXIF too large for a JPEG segment, kept in the PNG halves only",
                           "XMP too large for a JPEG segment, kept in the PNG halves only"}));
    // Neither piece holds a value that depends on the half, so both come back exactly as they went
    // in. The size leads to a line, not to a loss.
    EXPECT_EQ(half.exif, picture.exif);
    EXPECT_EQ(half.xmp, picture.xmp);
    EXPECT_FALSE(exif_fits_jpeg(half.exif));
}

// A PNG may store its packet without the xpacket header and trailer, which
// JPEG's readers look for: the JPEG half gets them (after the XML
// declaration, which must come first), the PNG half keeps the packet bare,
// and a packet whose segment has no room for them stays as it is.
TEST(HalfMetadata, ABarePacketGetsItsWrapperInTheJpegHalfOnly)
{
    const std::string body = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>";
    const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    const std::string tail = "\n<?xpacket end=\"w\"?>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Fills the packet to one byte below the limit. It still fits a segment as it stands, but the
    // wrapper's header and trailer would take it over, so the last case expects it to remain bare.
    const std::string filler(most_jpeg_xmp_bytes - body.size() - 1, ' ');
    struct case_ {
        std::string packet, jpeg;
    } cases[] = {
        {body, head + body + tail},
        {declaration + body, declaration + head + body + tail},
        {"\xEF\xBB\xBF" + body, "\xEF\xBB\xBF" + head + body + tail},
        {head + body + tail, head + body + tail},
        {body + filler, body + filler},
    };
    // The same picture is expected in two forms: xmp is what a JPEG half writes and png_xmp what a
    // PNG half writes. A byte order mark stays in front of the added header, as does an XML
    // declaration, and a packet that has its wrapper already does not get a second one. None of
    // this gives a line.
    for (const case_ &each : cases) {
        SCOPED_TRACE(each.packet.substr(0, 60));
        picture_metadata picture;
        picture.xmp = each.packet;
        std::vector<std::string> reasons;
        const picture_metadata half = metadata_for_half(picture, top_place(10, 10), reasons);
        EXPECT_EQ(reasons, std::vector<std::string>{});
        EXPECT_EQ(half.xmp, each.jpeg);
        EXPECT_EQ(half.png_xmp, each.packet);
    }
}

} // namespace

namespace {

// A Photoshop resource block: signature, id, an empty name, size, data.
std::string resource(unsigned id, const std::string &data)
{
    // The header is 12 bytes: four of signature, two of id, two for the empty name and four for
    // the size. Just the last byte of the size is filled in, so the data must stay under 256
    // bytes. Data of odd length gets a zero byte after it that the size does not count, because
    // the next block has to start on an even position.
    std::string block =
        std::string("8BIM") + char(id >> 8) + char(id & 0xFF) + std::string(2, '\0');
    block += std::string(3, '\0') + char(data.size()) + data;
    return data.size() % 2 ? block + '\0' : block;
}

// The IPTC resources of the payloads, expected to read whole.
std::string iptc_of(const std::vector<std::string> &payloads)
{
    // Asserts the empty reason here so that each call in a test also shows that nothing was taken
    // for damage.
    std::string reason;
    const std::string iptc = iptc_resources(payloads, reason);
    EXPECT_EQ(reason, "");
    return iptc;
}

TEST(Iptc, OnlyTheIptcResourceGoesIntoAPng)
{
    // Two IPTC blocks are used, one with data of even length and one with odd. Both come to 20
    // bytes, 12 + 8 and 12 + 7 + 1, which gives the 40 in the text form further down. The
    // thumbnail block shows the whole picture, so it must not reach a half.
    const std::string header("Photoshop 3.0\0", 14);
    const std::string iptc = resource(0x0404, std::string("\x1C\x02\x74\0\x03(c)", 8));
    const std::string thumbnail = resource(0x040C, "a thumbnail of the whole picture");
    const std::string odd = resource(0x0404, std::string("\x1C\x02\x50\0\x02", 5) + "Al");
    EXPECT_EQ(iptc_of({header + thumbnail + iptc}), iptc);
    // A resource stream may go on in the next segment.
    EXPECT_EQ(iptc_of({header + thumbnail + iptc.substr(0, 9), header + iptc.substr(9) + odd}),
              iptc + odd);
    // The payload has no Photoshop header, so its resource is not looked for, even though a valid
    // block follows. A stream without an IPTC resource, or with no resource whatever, gives an
    // empty result that is not an error.
    EXPECT_EQ(iptc_of({"Ducky" + iptc}), "");
    EXPECT_EQ(iptc_of({header + thumbnail}), "");
    EXPECT_EQ(iptc_of({header}), "");
    const std::string text = raw_profile_text(iptc + odd);
    // The text form is a line break, the name, the length in bytes right-aligned to eight places,
    // and then the data in hexadecimal. The length counts the bytes and not the digits, so a
    // reader can check that the data is complete.
    EXPECT_EQ(text.substr(0, 15), "\niptc\n      40\n");
    EXPECT_EQ(raw_profile_data(text), iptc + odd);
    // Upper-case digits and other line widths, as other writers use them.
    EXPECT_EQ(raw_profile_data("\nIPTC profile\n 3\nAB\ncd 0F\n"), "\xAB\xCD\x0F");
    // What is refused: empty text, text without the leading line break, a length of 4 with three
    // bytes of data, digits that are not hexadecimal, and a length too large for an integer type.
    // The last must be recognised as too large instead of wrapping round to something that might
    // match.
    for (const char *bad : {"", "iptc\n3\nabcdef", "\niptc\n 4\nabcdef\n", "\niptc\n 2\nzz\n",
                            "\niptc\n 99999999999999999999\nab"})
        EXPECT_EQ(raw_profile_data(bad), "") << bad;
}

// What exiftool reads without a warning is read: a last block without its
// pad byte (which the block taken gets), zeros after the last block, a
// block of ImageReady's own; a block cut short or not signed as a resource
// is damage, and then no resource is taken.
TEST(Iptc, ResourcesThatCannotBeReadAreDamaged)
{
    const std::string header("Photoshop 3.0\0", 14);
    const std::string iptc = resource(0x0404, std::string("\x1C\x02\x50\0\x02", 5) + "Al");
    std::string image_ready = resource(0x03ED, "abcd");
    image_ready.replace(0, 4, "MeSa");
    std::string unsigned_block = resource(0x03ED, "abcd");
    unsigned_block.replace(0, 4, "XXXX");
    // The limits are narrow. A missing pad byte is forgiven at the very end, but before another
    // block it puts that block's signature one byte early, so the stream can no longer be
    // followed. Cutting two bytes from the end takes the pad byte and one byte of data, which is
    // damage. Good blocks found before the damage are not used either.
    const struct {
        const char *name;
        std::string stream;
        std::string iptc;
        const char *reason;
    } cases[] = {
        {"the last pad byte missing", iptc.substr(0, iptc.size() - 1), iptc, ""},
        {"zeros after the last block", iptc + std::string(5, '\0'), iptc, ""},
        {"a block of ImageReady's", image_ready + iptc, iptc, ""},
        {"a pad byte missing before another block", iptc.substr(0, iptc.size() - 1) + image_ready,
         "", "IPTC damaged, not copied"},
        {"a block not signed as a resource", iptc + unsigned_block, "", "IPTC damaged, not copied"},
        {"cut in its data", iptc.substr(0, iptc.size() - 2), "", "IPTC damaged, not copied"},
        {"cut in its header", iptc + iptc.substr(0, 9), "", "IPTC damaged, not copied"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // The old text in reason must be replaced even when the read succeeds. A function that
        // sets it only on failure would leave this text standing and fail the cases that expect an
        // empty reason.
        std::string reason = "left from before";
        EXPECT_EQ(iptc_resources({header + test.stream}, reason), test.iptc);
        EXPECT_EQ(reason, test.reason);
        picture_metadata picture;
        picture.photoshop = {header + test.stream};
        std::vector<std::string> reasons;
        // Both halves are made in one call, and damage is reported once for the picture, not once
        // for each half. The checks look at the top half's Photoshop data and at the bottom half's
        // PNG text, so both output forms are seen to be dropped or kept together.
        const halves_metadata halves = metadata_for_halves(picture, 4, 6, reasons);
        EXPECT_EQ(reasons, *test.reason ? std::vector<std::string>{test.reason}
                                        : std::vector<std::string>{});
        EXPECT_EQ(halves.top.photoshop.empty(), *test.reason != '\0');
        EXPECT_EQ(halves.bottom.png_iptc_text.empty(), *test.reason != '\0');
    }
    // A PNG's profile text that cannot be read says so too.
    std::vector<std::string> reasons;
    // The text announces four bytes and holds three. The returned metadata is not needed here,
    // just the line.
    png_metadata("", "", "", "\niptc\n 4\nabcdef\n", std::nullopt, reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{"IPTC damaged, not copied"});
}

// A picture stored 7 x 5 with a subject at the stored pixel a camera
// points at; its halves (2 rows each, or 3 after a quarter turn) each hold
// the subject or not, and an odd last row neither.
struct subject_case {
    const char *name;
    int orientation;
    std::uint16_t tag;
    std::vector<std::uint16_t> stored; // x, y and any diameter, or width and height
    std::vector<long> top;             // in the top half, empty when it is not there
    std::vector<long> bottom;
    std::vector<std::string> reasons;
};

std::string exif_with_subject(const subject_case &test, bool big_endian,
                              std::uint16_t type = type_short)
{
    // Puts the subject between other entries, so that removing it or writing it shows whether its
    // neighbours survive. The count is the number of stored values, which lets a case give too
    // many or too few on purpose.
    exif_block block;
    block.big_endian = big_endian;
    add_text(block, ifd0, tag_make, "Nikon");
    add_short(block, ifd0, tag_orientation, std::uint16_t(test.orientation));
    std::string values;
    for (const std::uint16_t value : test.stored)
        values += number_bytes(big_endian, value, type == type_byte ? 1 : 2);
    add_raw(block, exif_ifd, test.tag, type, std::uint32_t(test.stored.size()), values);
    add_text(block, exif_ifd, tag_date_time_original, "2024:05:06 07:08:09");
    return saved(block);
}

// Every value of an integer entry, none when it is missing.
std::vector<long> subject_values(const std::string &exif, std::uint16_t tag)
{
    // A missing entry and an entry without values both give an empty vector, which is how the
    // cases express that a half does not hold the subject. Just one-byte and two-byte types are
    // told apart, so it suits entries made by exif_with_subject.
    const read_block block = reread(exif);
    const auto found = block.entries.find({exif_ifd, tag});
    std::vector<long> values;
    if (found == block.entries.end())
        return values;
    const int size = found->second.type == type_byte ? 1 : 2;
    for (std::size_t at = 0; at < found->second.value.size(); at += std::size_t(size))
        values.push_back(long(number_at(block.big_endian, found->second.value, at, size)));
    return values;
}

TEST_P(Exif, SubjectMovesIntoTheHalfThatHoldsIt)
{
    const std::vector<std::string> none;
    const std::vector<std::string> dropped_area{"EXIF SubjectArea in neither half, left out"};
    // The stored picture has columns 0 to 6 and rows 0 to 4. A half turn maps (x, y) to (6 - x, 4
    // - y), so (2, 1) becomes (4, 3), which is (4, 1) in the bottom half that begins at row 2.
    // Clockwise gives (4 - y, x): (5, 3) becomes (1, 5), and with halves of three rows that is (1,
    // 2). Anticlockwise gives (y, 6 - x). A quarter turn also exchanges a rectangle's width and
    // height, while a circle's diameter stays.
    const subject_case cases[] = {
        {"upright, in the top", 1, tag_subject_area, {3, 1}, {3, 1}, {}, none},
        {"upright, in the bottom", 1, tag_subject_area, {3, 3}, {}, {3, 1}, none},
        {"upright, on the odd row", 1, tag_subject_area, {2, 4}, {}, {}, dropped_area},
        {"upright, outside the picture", 1, tag_subject_area, {7, 0}, {}, {}, dropped_area},
        {"half turn, in the top", 3, tag_subject_area, {1, 4}, {5, 0}, {}, none},
        {"half turn, in the bottom", 3, tag_subject_location, {2, 1}, {}, {4, 1}, none},
        {"half turn, on the odd row", 3, tag_subject_area, {1, 0}, {}, {}, dropped_area},
        {"clockwise, in the top", 6, tag_subject_area, {1, 0}, {4, 1}, {}, none},
        {"clockwise, in the bottom", 6, tag_subject_location, {5, 3}, {}, {1, 2}, none},
        {"clockwise, on the odd row", 6, tag_subject_area, {6, 2}, {}, {}, dropped_area},
        {"anticlockwise, in the top", 8, tag_subject_area, {6, 0}, {0, 0}, {}, none},
        {"anticlockwise, in the bottom", 8, tag_subject_area, {2, 4}, {}, {4, 1}, none},
        {"anticlockwise, on the odd row",
         8,
         tag_subject_location,
         {0, 3},
         {},
         {},
         {"EXIF SubjectLocation in neither half, left out"}},
        {"a rectangle turned a quarter", 6, tag_subject_area, {1, 0, 4, 2}, {4, 1, 2, 4}, {}, none},
        {"a rectangle turned half round",
         3,
         tag_subject_area,
         {2, 1, 4, 2},
         {},
         {4, 1, 4, 2},
         none},
        {"a circle turned a quarter", 8, tag_subject_area, {6, 0, 3}, {0, 0, 3}, {}, none},
        {"too many values",
         1,
         tag_subject_area,
         {3, 1, 2, 2, 2},
         {},
         {},
         {"EXIF SubjectArea damaged, left out"}},
        {"a location with a size",
         1,
         tag_subject_location,
         {3, 1, 2},
         {},
         {},
         {"EXIF SubjectLocation damaged, left out"}},
    };
    for (const subject_case &test : cases) {
        SCOPED_TRACE(test.name);
        picture_metadata picture;
        picture.exif = exif_with_subject(test, GetParam());
        picture.orientation = test.orientation;
        // metadata_for_halves expects the size as shown. Orientations from 5 up turn the stored
        // 7x5 into 5x7, so the arguments are exchanged for them.
        const bool quarter = test.orientation >= 5;
        std::vector<std::string> reasons;
        const halves_metadata halves =
            metadata_for_halves(picture, quarter ? 5 : 7, quarter ? 7 : 5, reasons);
        // A subject in one half is absent from the other without a line, because nothing is lost
        // from the pair. The line appears when neither half holds it, and then once, not once for
        // each half.
        EXPECT_EQ(subject_values(halves.top.exif, test.tag), test.top);
        EXPECT_EQ(subject_values(halves.bottom.exif, test.tag), test.bottom);
        EXPECT_EQ(reasons, test.reasons);
        // The rest of the block stays whichever half it is in.
        for (const std::string *half : {&halves.top.exif, &halves.bottom.exif})
            EXPECT_EQ(exif_text(reread(*half), exif_ifd, tag_date_time_original),
                      "2024:05:06 07:08:09");
    }
}

// A subject is written in its entry's own type, and left out of a half
// whose coordinates that type cannot hold.
TEST_P(Exif, SubjectKeepsItsTypeOrIsLeftOut)
{
    // The coordinate 200 fits in a byte and the picture is upright, so the entry stays a BYTE with
    // its values unchanged. It is the starting point for the second part, where the same type
    // becomes too small.
    const subject_case upright{"", 1, tag_subject_location, {200, 1}, {}, {}, {}};
    picture_metadata picture;
    picture.exif = exif_with_subject(upright, GetParam(), type_byte);
    std::vector<std::string> reasons;
    halves_metadata halves = metadata_for_halves(picture, 300, 5, reasons);
    EXPECT_EQ(reread(halves.top.exif).entries.at({exif_ifd, tag_subject_location}).type, type_byte);
    EXPECT_EQ(subject_values(halves.top.exif, tag_subject_location), (std::vector<long>{200, 1}));
    EXPECT_EQ(reasons, std::vector<std::string>{});

    // Turned half round, it is at 299, 1 in the bottom half: more than a
    // byte holds.
    const subject_case turned{"", 3, tag_subject_location, {0, 1}, {}, {}, {}};
    // In a picture 300 wide and 5 high, the half turn takes (0, 1) to (299, 3), which is row 1 of
    // the bottom half. A byte ends at 255, so the bottom half leaves the entry out with a line
    // naming the 299. The top half does not hold the subject and adds no line of its own.
    picture.exif = exif_with_subject(turned, GetParam(), type_byte);
    picture.orientation = 3;
    halves = metadata_for_halves(picture, 300, 5, reasons);
    EXPECT_EQ(subject_values(halves.top.exif, tag_subject_location), std::vector<long>{});
    EXPECT_EQ(subject_values(halves.bottom.exif, tag_subject_location), std::vector<long>{});
    EXPECT_EQ(reasons, std::vector<std::string>{
                           "EXIF SubjectLocation does not fit the half's 299, left out"});
}

// Face regions as the Metadata Working Group lays them out, given in the
// picture's shown dimensions, 30 x 41: a picture whose halves have 20 rows
// each and an odd last row.
std::string regions_packet(const std::string &dimensions, const std::string &items)
{
    // Both arguments go in verbatim, so a test can give the dimensions as attributes or as
    // elements, leave them out, or pass an empty list. The line breaks around them are part of the
    // comparison.
    return packet("<rdf:Description rdf:about=\"\" "
                  "xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\" "
                  "xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\" "
                  "xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\">\n"
                  "<mwg-rs:Regions rdf:parseType=\"Resource\">\n" +
                  dimensions + "\n<mwg-rs:RegionList><rdf:Bag>" + items +
                  "\n</rdf:Bag></mwg-rs:RegionList>\n</mwg-rs:Regions>\n</rdf:Description>");
}

std::string face(const std::string &name, const std::string &area)
{
    return "\n <rdf:li rdf:parseType=\"Resource\"><mwg-rs:Name>" + name +
           "</mwg-rs:Name><mwg-rs:Type>Face</mwg-rs:Type>" + area + "</rdf:li>";
}

// Takes the numbers as text and not as doubles. The tests compare packets as strings, so the
// expected value has to be spelled exactly as the code writes it, such as 0.205 without trailing
// zeros.
std::string area(const char *x, const char *y, const char *w, const char *h)
{
    return std::string("<mwg-rs:Area stArea:x=\"") + x + "\" stArea:y=\"" + y + "\" stArea:w=\"" +
           w + "\" stArea:h=\"" + h + "\" stArea:unit=\"normalized\"/>";
}

TEST(Xmp, RegionsMoveIntoTheHalfThatHoldsTheirCentre)
{
    const std::string pixels =
        "<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"41\" stDim:unit=\"pixel\"/>";
    // Centres at rows 8.2, 28.7 and 40.59 (the odd row) of 41.
    const std::string source =
        regions_packet(pixels, face("Ann", area("0.25", "0.2", "0.1", "0.1")) +
                                   face("Bob", area("0.5", "0.7", "0.2", "0.4")) +
                                   face("Cy", area("0.5", "0.99", "0.2", "0.02")));
    const std::string halved_pixels =
        "<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"20\" stDim:unit=\"pixel\"/>";
    // Of 41 rows each half has 20. A normalised y is scaled to rows, shifted by the half's first
    // row and divided by 20. Ann: 0.2 * 41 = 8.2 and 8.2 / 20 = 0.41. Bob: 0.7 * 41 = 28.7, minus
    // 20 is 8.7, and 8.7 / 20 = 0.435. Heights are scaled by 41 / 20, so 0.1 becomes 0.205 and 0.4
    // becomes 0.82. The width is unchanged, so x and w stay.
    const half_place top = top_place(30, 41), bottom = bottom_place(30, 41);
    std::vector<std::string> reasons;
    EXPECT_EQ(xmp_for_half(source, top, 1, false, reasons),
              regions_packet(halved_pixels, face("Ann", area("0.25", "0.41", "0.1", "0.205"))));
    // Bob is missing from the top half as well, but he is in the bottom one and is not mentioned.
    // The line is for Cy, whose centre is on the row that belongs to neither.
    EXPECT_EQ(reasons, std::vector<std::string>{"XMP region in neither half, left out"});
    reasons.clear();
    EXPECT_EQ(xmp_for_half(source, bottom, 1, false, reasons),
              regions_packet(halved_pixels, face("Bob", area("0.5", "0.435", "0.2", "0.82"))));

    // The same values as elements, inside an rdf:Description of the item.
    const std::string elements = "<mwg-rs:AppliedToDimensions rdf:parseType=\"Resource\">"
                                 "<stDim:w>30</stDim:w><stDim:h> 41 </stDim:h>"
                                 "</mwg-rs:AppliedToDimensions>";
    const std::string bob = "\n <rdf:li><rdf:Description mwg-rs:Name=\"Bob\"><mwg-rs:Area "
                            "rdf:parseType=\"Resource\"><stArea:x>0.5</stArea:x><stArea:y>";
    const std::string rest =
        "</stArea:y><stArea:unit>normalized</stArea:unit></mwg-rs:Area></rdf:Description></rdf:li>";
    const std::string as_elements = regions_packet(elements, bob + "0.7" + rest);
    // The item's text begins with a line break and a space, and the expected list is entirely
    // empty. A region is thus taken out together with the white space before it, which keeps blank
    // lines from piling up. The height given as an element with spaces around it is read as 41 and
    // written back without them.
    EXPECT_EQ(xmp_for_half(as_elements, top, 1, false, reasons),
              regions_packet("<mwg-rs:AppliedToDimensions rdf:parseType=\"Resource\">"
                             "<stDim:w>30</stDim:w><stDim:h>20</stDim:h>"
                             "</mwg-rs:AppliedToDimensions>",
                             ""));
    EXPECT_EQ(xmp_for_half(as_elements, bottom, 1, false, reasons),
              regions_packet("<mwg-rs:AppliedToDimensions rdf:parseType=\"Resource\">"
                             "<stDim:w>30</stDim:w><stDim:h>20</stDim:h>"
                             "</mwg-rs:AppliedToDimensions>",
                             bob + "0.435" + rest));
}

// Regions given for no size of the picture (none, another shape, another
// unit, the stored orientation of a picture that is not turned) cannot be
// placed: they stay as they stand, and the halves say so.
TEST(Xmp, RegionsOfOtherDimensionsStayAsTheyStand)
{
    const std::string faces = face("Ann", area("0.25", "0.2", "0.1", "0.1")) +
                              face("Bob", area("0.5", "0.7", "0.2", "0.4"));
    // The cases are no dimensions at all, the picture's sides exchanged although orientation 1
    // says it is not turned, a unit other than pixels, and 43 rows where the proportions call for
    // 41. Since the areas are fractions, using them with the wrong size would put the frames in
    // the wrong place, so the list is copied unchanged.
    const std::string cases[] = {
        regions_packet("", faces),
        regions_packet(
            "<mwg-rs:AppliedToDimensions stDim:w=\"41\" stDim:h=\"30\" stDim:unit=\"pixel\"/>",
            faces),
        regions_packet(
            "<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"41\" stDim:unit=\"inch\"/>",
            faces),
        regions_packet(
            "<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"43\" stDim:unit=\"pixel\"/>",
            faces),
    };
    for (const std::string &source : cases) {
        std::vector<std::string> reasons;
        EXPECT_EQ(xmp_for_half(source, bottom_place(30, 41), 1, false, reasons), source);
        EXPECT_EQ(reasons,
                  std::vector<std::string>{"XMP region list in another size, kept as it is"});
    }
    // A list with no region has nothing to place, and nothing to say.
    const std::string none = regions_packet("", "");
    std::vector<std::string> reasons;
    EXPECT_EQ(xmp_for_half(none, bottom_place(30, 41), 1, false, reasons), none);
    EXPECT_EQ(reasons, std::vector<std::string>{});
}

// Normalised areas hold at any scale: a list given for the picture's
// proportions (an export scaled after tagging, each side rounded to a
// pixel) is placed as one given for its size, and the half's dimensions
// are scaled alike. Dimensions of the picture as stored, before its
// quarter turn, name the same picture, given as the half is shown.
TEST(Xmp, RegionsOfAScaledExportOrOfTheStoredPictureArePlacedToo)
{
    const auto dimensions = [](int w, int h) {
        return "<mwg-rs:AppliedToDimensions stDim:w=\"" + std::to_string(w) + "\" stDim:h=\"" +
               std::to_string(h) + "\" stDim:unit=\"pixel\"/>";
    };
    const std::string faces = face("Ann", area("0.25", "0.2", "0.1", "0.1")) +
                              face("Bob", area("0.5", "0.7", "0.2", "0.4"));
    // Serves all the cases. The area is a fraction of the picture, so the scale of the stated
    // dimensions has no influence on it and Ann ends up at 0.41 throughout.
    const std::string top_face = face("Ann", area("0.25", "0.41", "0.1", "0.205"));
    const struct {
        const char *name;
        int orientation;
        int w, h;           // the source's dimensions
        int half_w, half_h; // the halves'
    } cases[] = {
        {"twice the size", 1, 60, 82, 60, 40},
        {"scaled and rounded", 1, 16, 22, 16, 11},
        {"stored, turned a quarter", 6, 41, 30, 30, 20},
        {"stored and scaled, turned the other way", 8, 82, 60, 60, 40},
        {"shown, turned a quarter", 5, 30, 41, 30, 20},
    };
    // For a width of 16 the exact height is 41 * 16 / 30 = 21.87, so the stated 22 counts as the
    // same shape rounded to a pixel. The half's height is 22 * 20 / 41 = 10.73, written as 11. The
    // stored 41x30 is exchanged to 30x41 before it is compared, and 82x60 likewise becomes 60x82,
    // whose half is 60x40. Dimensions already given as shown are accepted for a turned picture
    // too.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> reasons;
        EXPECT_EQ(xmp_for_half(regions_packet(dimensions(test.w, test.h), faces), top_place(30, 41),
                               test.orientation, false, reasons),
                  regions_packet(dimensions(test.half_w, test.half_h), top_face));
        EXPECT_EQ(reasons, std::vector<std::string>{});
    }
}

// UTF-8 text in UTF-16 (unit 2) or UTF-32 (unit 4), in either byte order,
// with a byte order mark or without.
std::string encoded(const std::string &utf8, int unit, bool big_endian, bool mark)
{
    // Works in two steps, first to code points and then to units of the wanted width. It expects
    // well-formed UTF-8 and does not check it, which is enough for text written in the tests
    // themselves. The mark is added as an ordinary code point, so it comes out in the chosen width
    // and byte order.
    std::vector<std::uint32_t> code_points;
    if (mark)
        code_points.push_back(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many bytes the character has, and the shifted mask strips the
        // marker bits from it: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3 B6 that
        // is 0x03, shifted by six and joined with 0x36, giving 0xF6.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code_point = code_point << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        code_points.push_back(code_point);
        i += length;
    }
    std::string bytes;
    const auto put = [&](std::uint32_t value) { bytes += number_bytes(big_endian, value, unit); };
    for (const std::uint32_t code_point : code_points) {
        // UTF-16 has no single unit for code points from 0x10000 on and splits them into a pair.
        // U+1F426 less 0x10000 is 0xF426; its upper bits 0x3D give 0xD83D and its lower ten bits
        // 0x26 give 0xDC26.
        if (unit == 4 || code_point < 0x10000) {
            put(code_point);
        } else {
            put(0xD800 + ((code_point - 0x10000) >> 10));
            put(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        }
    }
    return bytes;
}

// The same packet in every encoding XMP allows gives the same half, in
// UTF-8, its xpacket header's byte order mark and its XML declaration
// saying so: the edits are made where the XML parser found the values,
// around entities, character references, CDATA, comments and text in
// other scripts, and the regions with them.
TEST(Xmp, EveryEncodingGivesTheSameHalfInUtf8)
{
    // The values are written in awkward ways on purpose. A length of 3000 starts with a character
    // reference, the orientation follows a comment, the width is in CDATA, and references stand
    // inside the 41 and the 0.2 of the region. Searching the raw text for digits would misread
    // them. The title has characters of two, three and four bytes, so positions counted in
    // characters and in bytes drift apart. Neither the dimensions nor the area name a unit.
    const std::string body =
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
        " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\""
        " xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\""
        " xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\" tiff:ImageLength=\"&#51;000\"\n"
        "  dc:format=\"image/jpeg\">\n"
        "<tiff:Orientation><!-- as the camera held it -->&#54;</tiff:Orientation>\n"
        "<exif:PixelXDimension><![CDATA[4000]]></exif:PixelXDimension>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hafen &amp; M\xC3\xB6we \xE6\xB8\xAF "
        "\xF0\x9F\x90\xA6</rdf:li></rdf:Alt></dc:title>\n"
        "<mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:AppliedToDimensions stDim:w=\"30\" "
        "stDim:h=\"4&#49;\"/><mwg-rs:RegionList><rdf:Bag>" +
        face("Ann", "<mwg-rs:Area stArea:x=\"0.25\" stArea:y=\"0&#46;2\" stArea:w=\"0.1\" "
                    "stArea:h=\"0.1\"/>") +
        "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>\n</rdf:Description>";
    const auto source = [&](const char *encoding) {
        return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>" + packet(body);
    };
    // Where a value changes, the whole content of its element or attribute is replaced, so the
    // comment, the CDATA wrapper and the references inside it disappear. Outside those places the
    // text is the source's own, including the ampersand entity in the title. The declaration names
    // UTF-8 whatever the source named, because that is how the half is stored.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
        packet(
            "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
            " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
            " xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\""
            " xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\""
            " xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\" tiff:ImageLength=\"20\"\n"
            "  dc:format=\"image/jpeg\">\n"
            "<tiff:Orientation>1</tiff:Orientation>\n"
            "<exif:PixelXDimension>30</exif:PixelXDimension>\n"
            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Hafen &amp; M\xC3\xB6we "
            "\xE6\xB8\xAF "
            "\xF0\x9F\x90\xA6</rdf:li></rdf:Alt></dc:title>\n"
            "<mwg-rs:Regions rdf:parseType=\"Resource\"><mwg-rs:AppliedToDimensions stDim:w=\"30\" "
            "stDim:h=\"20\"/><mwg-rs:RegionList><rdf:Bag>" +
            face("Ann", "<mwg-rs:Area stArea:x=\"0.25\" stArea:y=\"0.41\" stArea:w=\"0.1\" "
                        "stArea:h=\"0.205\"/>") +
            "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>\n</rdf:Description>");
    std::vector<std::string> reasons;
    // The UTF-8 source goes first, so that a fault in the edits themselves shows up before the
    // conversions are added on top.
    EXPECT_EQ(xmp_for_half(source("UTF-8"), top_place(30, 41), 1, false, reasons), expected);
    EXPECT_EQ(reasons, std::vector<std::string>{});
    for (const int unit : {2, 4})
        for (const bool big_endian : {true, false})
            for (const bool mark : {true, false}) {
                SCOPED_TRACE(std::string(unit == 2 ? "UTF-16" : "UTF-32") +
                             (big_endian ? "BE" : "LE") + (mark ? " with its mark" : ""));
                // The declaration says UTF-16 or UTF-32 without naming a byte order. In the runs
                // without a mark, the order has to be worked out from the bytes. The expected half
                // begins with the declaration, so a mark in front of the source is not carried
                // over.
                const std::string stored =
                    encoded(source(unit == 2 ? "UTF-16" : "UTF-32"), unit, big_endian, mark);
                EXPECT_EQ(xmp_for_half(stored, top_place(30, 41), 1, false, reasons), expected);
                EXPECT_EQ(reasons, std::vector<std::string>{});
            }
    // A packet without a declaration needs none in UTF-8 either.
    EXPECT_EQ(
        xmp_for_half(encoded(packet(body), 2, false, true), top_place(30, 41), 1, false, reasons),
        expected.substr(expected.find("<?xpacket")));
}

// Text whose code units make no characters cannot be read.
TEST(Xmp, PacketsWhoseTextDoesNotDecodeAreLeftOut)
{
    // Each case starts from a packet that decodes and adds one error. The first 40 bytes are 20
    // whole units, so the low surrogate is inserted between characters and does not shift the ones
    // after it. The last case ends in 0x110000, one past the highest code point there is.
    const std::string good = encoded(packet("<rdf:Description/>"), 2, true, true);
    const std::string cases[] = {
        good + std::string("\xD8\x01", 2),                                 // a lone high surrogate
        good.substr(0, 40) + std::string("\xDC\x01", 2) + good.substr(40), // a lone low one
        good + std::string(1, '\0'),                                       // a unit cut short
        encoded(packet("<rdf:Description/>"), 4, false, false) + std::string("\0\0\x11\0", 4),
    };
    for (const std::string &stored : cases) {
        std::vector<std::string> reasons;
        EXPECT_EQ(xmp_for_half(stored, top_place(30, 41), 1, false, reasons), "");
    }
}

TEST(Xmp, RegionsThatCannotBeReadAreLeftOut)
{
    const std::string pixels = "<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"41\"/>";
    // Two of the three regions cannot be placed: one has no area and one has a word where its y
    // should be. They are removed with a line each, and the third is still moved as usual: 0.25 *
    // 41 = 10.25, and 10.25 / 20 = 0.5125. Unlike a list of the wrong size, a list with bad
    // members is worked through.
    const std::string source = regions_packet(
        pixels, face("No area", "") + face("Ann", area("0.25", "high", "0.1", "0.1")) +
                    face("Bob", area("0.5", "0.25", "0.2", "0.4")));
    std::vector<std::string> reasons;
    EXPECT_EQ(xmp_for_half(source, top_place(30, 41), 1, false, reasons),
              regions_packet("<mwg-rs:AppliedToDimensions stDim:w=\"30\" stDim:h=\"20\"/>",
                             face("Bob", area("0.5", "0.5125", "0.2", "0.82"))));
    EXPECT_EQ(reasons, std::vector<std::string>(2, "XMP region damaged, left out"));
}

// A Pixel's motion photo, as its XMP lists what follows the primary:
// Adobe's hdrgm fields, Google's camera fields and its container
// directory, with the parts given here.
std::string directory_packet(const std::string &fields, const std::string &items)
{
    // The fields are inserted inside the opening tag of the description, whose closing bracket
    // comes right after them. Text that begins with a bracket of its own can therefore close that
    // tag early and add child elements, provided it leaves its last end tag without the bracket.
    // The cases with elements depend on this.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n <rdf:Description "
           "rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
           "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
           "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"" +
           fields + ">\n  <Container:Directory>\n   <rdf:Seq>" + items +
           "\n   </rdf:Seq>\n  </Container:Directory>\n </rdf:Description>\n</rdf:RDF>"
           "</x:xmpmeta>";
}

// Extra attributes are passed ready to insert, each with a leading space. The line break and
// indentation at the start belong to the item, so the expected packet shows whether they were
// removed with it.
std::string directory_item(const std::string &semantic, const std::string &mime,
                           const std::string &more = "")
{
    return "\n    <rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"" + semantic +
           "\" Item:Mime=\"" + mime + "\"" + more + "/></rdf:li>";
}

// A half claims only what it carries: no motion photo's video, whose
// directory item and fields are taken out with a line, and a gain map only
// where one goes with the half, its padding then 0. Everything else stands
// byte for byte.
TEST(Xmp, AHalfClaimsOnlyWhatItCarries)
{
    // The namespace declaration and the version are kept in one string because they go together:
    // without a gain map, the expected half has neither. A declaration left behind would be
    // harmless to a parser but would still suggest the feature to a reader that searches the text.
    const std::string hdrgm = " xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
                              "hdrgm:Version=\"1.0\"";
    const std::string motion = " GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\""
                               " GCamera:MotionPhotoPresentationTimestampUs=\"418000\"";
    const std::string primary = directory_item("Primary", "image/jpeg", " Item:Padding=\"0\"");
    const std::string gain_map = directory_item("GainMap", "image/jpeg", " Item:Length=\"5210\"");
    const std::string video =
        directory_item("MotionPhoto", "video/mp4", " Item:Length=\"80211\" Item:Padding=\"0\"");
    const std::string depth = directory_item("Depth", "image/jpeg", " Item:Length=\"900\"");
    const std::string line = "motion photo's video left out: it shows the whole picture";
    // Fields and an item given as elements, hdrgm under another prefix.
    const std::string as_elements =
        " xmlns:hg=\"http://ns.adobe.com/hdr-gain-map/1.0/\"><hg:Version>1.0</hg:Version>\n"
        "  <GCamera:MotionPhoto>1</GCamera:MotionPhoto";
    const std::string video_elements =
        "\n    <rdf:li rdf:parseType=\"Resource\"><Container:Item rdf:parseType=\"Resource\">"
        "<Item:Semantic>MotionPhoto</Item:Semantic><Item:Mime>video/mp4</Item:Mime>"
        "</Container:Item></rdf:li>";
    // The flag says whether a gain map goes with the half; the packet's own claims do not decide
    // it. The depth map's item is taken out silently, while the video's removal gives a line.
    // Padding of 4 and 16 becomes 0, as the half is written without gaps. A MotionPhoto field of 0
    // is removed too, but with no line, since there was no video to lose.
    const struct {
        const char *name;
        std::string source;
        bool gain_map;
        std::string half;
        std::vector<std::string> reasons;
    } cases[] = {
        {"a motion photo with its gain map",
         directory_packet(hdrgm + motion, primary + gain_map + video),
         true,
         directory_packet(hdrgm, primary + gain_map),
         {line}},
        {"a motion photo without its gain map",
         directory_packet(hdrgm + motion, primary + gain_map + video),
         false,
         directory_packet("", primary),
         {line}},
        {"a still without its gain map, a depth map",
         directory_packet(hdrgm, primary + gain_map + depth),
         false,
         directory_packet("", primary),
         {}},
        {"a still with its gain map, padded",
         directory_packet(hdrgm, directory_item("Primary", "image/jpeg", " Item:Padding=\"4\"") +
                                     directory_item("GainMap", "image/jpeg",
                                                    " Item:Length=\"5210\" Item:Padding=\"16\"")),
         true,
         directory_packet(hdrgm, directory_item("Primary", "image/jpeg", " Item:Padding=\"0\"") +
                                     directory_item("GainMap", "image/jpeg",
                                                    " Item:Length=\"5210\" Item:Padding=\"0\"")),
         {}},
        {"the older MicroVideo",
         directory_packet(" GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\""
                          " GCamera:MicroVideoOffset=\"80211\""
                          " GCamera:MicroVideoPresentationTimestampUs=\"0\"",
                          primary),
         false,
         directory_packet("", primary),
         {line}},
        {"not a motion photo, said",
         directory_packet(" GCamera:MotionPhoto=\"0\"", primary),
         false,
         directory_packet("", primary),
         {}},
        {"elements",
         directory_packet(as_elements + "><GCamera:Other>2</GCamera:Other",
                          primary + video_elements),
         false,
         directory_packet("><GCamera:Other>2</GCamera:Other", primary),
         {line}},
        {"elements with the gain map",
         directory_packet(as_elements + "><GCamera:Other>2</GCamera:Other",
                          primary + video_elements),
         true,
         directory_packet(" xmlns:hg=\"http://ns.adobe.com/hdr-gain-map/1.0/\"><hg:Version>1.0"
                          "</hg:Version><GCamera:Other>2</GCamera:Other",
                          primary),
         {line}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> reasons;
        EXPECT_EQ(xmp_for_half(test.source, top_place(30, 41), 1, test.gain_map, reasons),
                  test.half);
        EXPECT_EQ(reasons, test.reasons);
    }
}

// Where IFD0's entry with tag keeps its value's offset, in a little-endian
// block.
std::size_t offset_field(const std::string &exif, std::uint16_t tag)
{
    // Walks the table as a reader would, starting from the offset stored at 4, so it does not
    // assume that IFD0 stands right behind the header.
    const std::size_t ifd = std::size_t(number_at(false, exif, 4, 4));
    const std::size_t count = std::size_t(number_at(false, exif, ifd, 2));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (number_at(false, exif, at, 2) == tag)
            return at + 8;
    }
    // A fatal assertion needs a function that returns nothing, so the failure is recorded and the
    // test runs on. The 0 just gives it something to go on with; the result is already marked as
    // failed.
    ADD_FAILURE() << "no entry " << tag;
    return 0;
}

// A hostile block may give two entries' values the same bytes: an edit
// written there would change the other entry too, such as the half's height
// written into its Orientation. Each entry an edit writes into bytes
// another uses is left out with a line, and the other's bytes stay; one
// value given for both resolutions, as a writer may store it, is kept.
TEST(ExifEdits, EntriesThatShareTheirBytesAreNotWrittenThrough)
{
    // The second to fourth values differ from each other, so a write that reached past the first
    // value would show when the shared bytes are compared.
    const std::string eight = std::string("\x06\0\x07\0\x08\0\x05\0", 8);
    const struct {
        const char *name;
        int orientation;
        std::uint16_t moved, onto; // the entry whose offset is made the other's
        std::vector<std::string> reasons;
        std::vector<std::uint16_t> left_out;
    } cases[] = {
        {"the height over the orientation",
         6,
         tag_image_length,
         tag_orientation,
         {"EXIF ImageLength damaged, left out", "EXIF Orientation damaged, left out"},
         {tag_orientation, tag_image_length}},
        {"a resolution over the maker",
         6,
         tag_x_resolution,
         tag_make,
         {"EXIF XResolution damaged, left out", "EXIF YResolution damaged, left out"},
         {tag_x_resolution, tag_y_resolution}},
        {"the height over the maker",
         1,
         tag_image_length,
         tag_make,
         {"EXIF ImageLength damaged, left out"},
         {tag_image_length}},
        {"one value for both resolutions", 6, tag_y_resolution, tag_x_resolution, {}, {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        exif_block block;
        add_text(block, ifd0, tag_make, "Makers of hostile blocks");
        // Eight bytes each, so that each lies apart from the tables.
        add_raw(block, ifd0, tag_orientation, type_short, 4,
                number_bytes(false, std::uint64_t(test.orientation), 2) + eight.substr(2));
        add_raw(block, ifd0, tag_image_length, type_long, 2, eight);
        add_rational(block, ifd0, tag_x_resolution, 300, 1);
        add_rational(block, ifd0, tag_y_resolution, 300, 1);
        add_text(block, exif_ifd, tag_date_time_original, "2024:05:06 07:08:09");
        std::string exif = saved(block);
        // Copies the one entry's offset over the other's, after which both lead to the same bytes.
        // The values the moved entry had before stay in the block without an entry that refers to
        // them.
        exif.replace(offset_field(exif, test.moved), 4,
                     exif.substr(offset_field(exif, test.onto), 4));
        // Taken from the source before halving, because the entry it is read from may no longer
        // exist in the half.
        const std::size_t shared_at =
            std::size_t(number_at(false, exif, offset_field(exif, test.onto), 4));
        std::vector<std::string> reasons;
        // A picture 20 wide and 31 high has halves of 15 rows, the odd row being left over. That
        // is the height ImageLength is given in the case where nothing is left out.
        const std::string half = exif_for_half(exif, test.orientation, top_place(20, 31), reasons);
        // When two edited entries share bytes, both go, since neither can be written without
        // harming the other. When one of them is not edited, as with Make, just the edited side
        // goes. A quarter turn exchanges the resolutions as a pair, so one that cannot be used
        // takes the other with it.
        EXPECT_EQ(reasons, test.reasons);
        const read_block read = reread(half);
        ASSERT_TRUE(read.walked);
        for (const std::uint16_t tag : test.left_out)
            EXPECT_FALSE(has_entry(read, ifd0, tag)) << tag;
        // What the other entry holds stands as it stood.
        EXPECT_EQ(half.substr(shared_at, 8), exif.substr(shared_at, 8));
        EXPECT_EQ(exif_text(read, ifd0, tag_make), "Makers of hostile blocks");
        // Both resolutions lead to the same 300, so exchanging their offsets changes nothing and
        // sharing does no harm. The remaining edits go through as usual.
        if (test.left_out.empty()) {
            EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
            EXPECT_EQ(exif_number(read, ifd0, tag_image_length), 15);
            EXPECT_EQ(exif_rational(read, ifd0, tag_x_resolution), 300);
            EXPECT_EQ(exif_rational(read, ifd0, tag_y_resolution), 300);
        }
    }
}

} // namespace
