#include "exif_builder.h"
#include "metadata.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A profile with a header a colour-managed reader accepts, and a body of
// distinct bytes so a misplaced segment shows.
std::string icc_profile(std::size_t size, const char *device_class = "mntr",
                        const char *colour_space = "RGB ")
{
    std::string profile(size, '\0');
    for (std::size_t i = 128; i < size; ++i)
        profile[i] = static_cast<char>(i * 7 + i / 251);
    for (int i = 0; i < 4; ++i)
        profile[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    profile.replace(12, 4, device_class);
    profile.replace(16, 4, colour_space);
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    return profile;
}

std::string icc_segment(int number, int count, const std::string &part)
{
    return std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) + static_cast<char>(count) +
           part;
}

TEST(IccProfile, SplitsIntoSegmentsAndAssemblesInAnyOrder)
{
    const std::string profile = icc_profile(2 * icc_bytes_per_segment + 1001);
    std::vector<std::string> segments = icc_profile_segments(profile);

    ASSERT_EQ(segments.size(), 3u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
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
        std::string reason;
        EXPECT_EQ(assemble_icc_profile(test.payloads, reason), "");
        EXPECT_EQ(reason, test.reason);
    }
}

TEST(IccProfile, OnlyAnRgbProfileOfSaneSizeFitsTheHalves)
{
    std::string wrong_size = icc_profile(500);
    wrong_size[3] = 0x10;
    std::string no_signature = icc_profile(500);
    no_signature[36] = 'x';
    const struct {
        const char *name;
        std::string profile;
        const char *reason;
    } cases[] = {
        {"display RGB", icc_profile(500), ""},
        {"input RGB", icc_profile(500, "scnr"), ""},
        {"colour space RGB", icc_profile(128, "spac"), ""},
        {"CMYK", icc_profile(500, "prtr", "CMYK"), "colour profile for CMYK pictures, not copied"},
        {"grey", icc_profile(500, "mntr", "GRAY"), "colour profile for grey pictures, not copied"},
        {"Lab", icc_profile(500, "spac", "Lab "),
         "colour profile not for RGB pictures, not copied"},
        {"device link", icc_profile(500, "link"), "colour profile not for a picture, not copied"},
        {"shorter than its header", icc_profile(500).substr(0, 127),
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
    EXPECT_EQ(icc_profile_refusal(largest), "");
    EXPECT_EQ(icc_profile_segments(largest).size(), 255u);
    EXPECT_TRUE(icc_profile_segments(largest + "x").empty());
}

// Reads a block back with libexif as a photo manager would, keeping every
// entry it finds.
exif_ptr reread(const std::string &exif)
{
    exif_ptr data(exif_data_new());
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    const std::string payload = std::string("Exif\0\0", 6) + exif;
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char *>(payload.data()),
                        unsigned(payload.size()));
    return data;
}

double rational_of(ExifData *data, ExifTag tag)
{
    const ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    if (!entry)
        return -1;
    const ExifRational value = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    return double(value.numerator) / value.denominator;
}

constexpr ExifTag private_tag = static_cast<ExifTag>(0xC7AB);

// A camera's EXIF, as a phone writes it for a 40x30 stored picture with a
// thumbnail, a GPS position and a tag of the maker's own.
std::string camera_exif(ExifByteOrder order, int orientation = 6)
{
    exif_ptr data = new_exif(order);
    ExifData *d = data.get();
    add_text(d, EXIF_IFD_0, EXIF_TAG_MAKE, "Nokia");
    add_text(d, EXIF_IFD_0, EXIF_TAG_MODEL, "Lumia 1020");
    add_short(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION, ExifShort(orientation));
    add_rational(d, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, 350, 1);
    add_rational(d, EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, 600, 2);
    add_short(d, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, 2);
    add_text(d, EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2024:05:06 07:08:09");
    add_text(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:05:06 07:08:09");
    add_short(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, 40);
    add_short(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, 30);
    add_text(d, EXIF_IFD_EXIF, private_tag, "maker's own");
    add_text(d, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), "N");
    add_short(d, EXIF_IFD_1, EXIF_TAG_COMPRESSION, 6);
    add_rational(d, EXIF_IFD_1, EXIF_TAG_X_RESOLUTION, 72, 1);
    const char thumbnail[] = "\xFF\xD8 a small picture \xFF\xD9";
    d->data = static_cast<unsigned char *>(std::malloc(sizeof thumbnail));
    std::memcpy(d->data, thumbnail, sizeof thumbnail);
    d->size = sizeof thumbnail;
    return saved(d);
}

class Exif : public testing::TestWithParam<ExifByteOrder> {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, Exif,
                         testing::Values(EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA));

TEST_P(Exif, CameraBlockHasTheThumbnailToDrop)
{
    // The fixture itself: what the half's block must lose is there.
    const exif_ptr source = reread(camera_exif(GetParam()));
    EXPECT_GT(source->ifd[EXIF_IFD_1]->count, 0u);
    EXPECT_GT(source->size, 0u);
}

TEST_P(Exif, GivesTheOrientationAndResolution)
{
    const std::string exif = camera_exif(GetParam());
    EXPECT_EQ(exif_orientation(exif), 6);
    const std::optional<picture_resolution> resolution = exif_resolution(exif);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->unit, resolution_unit::inch);
    EXPECT_EQ(resolution->x, 350);
    EXPECT_EQ(resolution->y, 300);
}

TEST_P(Exif, HalfKeepsTheCameraDateAndPlaceAndStandsUpright)
{
    std::string reason;
    const std::string half = exif_for_half(camera_exif(GetParam()), 6, 30, 20, reason);
    EXPECT_EQ(reason, "");
    ASSERT_FALSE(half.empty());
    const exif_ptr read = reread(half);
    ExifData *d = read.get();

    EXPECT_EQ(exif_data_get_byte_order(d), GetParam());
    EXPECT_EQ(exif_text(d, EXIF_IFD_0, EXIF_TAG_MAKE), "Nokia");
    EXPECT_EQ(exif_text(d, EXIF_IFD_0, EXIF_TAG_MODEL), "Lumia 1020");
    EXPECT_EQ(exif_text(d, EXIF_IFD_0, EXIF_TAG_DATE_TIME), "2024:05:06 07:08:09");
    EXPECT_EQ(exif_text(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2024:05:06 07:08:09");
    EXPECT_EQ(exif_text(d, EXIF_IFD_EXIF, private_tag), "maker's own");
    EXPECT_EQ(exif_text(d, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF)), "N");
    EXPECT_EQ(exif_number(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION), 1);
    EXPECT_EQ(exif_number(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 30);
    EXPECT_EQ(exif_number(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 20);
    // The quarter turn swapped the resolutions across and down.
    EXPECT_EQ(rational_of(d, EXIF_TAG_X_RESOLUTION), 300);
    EXPECT_EQ(rational_of(d, EXIF_TAG_Y_RESOLUTION), 350);
    EXPECT_EQ(exif_number(d, EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT), 2);
    EXPECT_EQ(d->ifd[EXIF_IFD_1]->count, 0u);
    EXPECT_EQ(d->size, 0u);
    EXPECT_EQ(d->data, nullptr);
}

TEST_P(Exif, HalfOfAnUprightPictureKeepsItsResolutions)
{
    std::string reason;
    const exif_ptr read = reread(exif_for_half(camera_exif(GetParam(), 3), 3, 40, 15, reason));
    EXPECT_EQ(exif_number(read.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), 1);
    EXPECT_EQ(rational_of(read.get(), EXIF_TAG_X_RESOLUTION), 350);
    EXPECT_EQ(rational_of(read.get(), EXIF_TAG_Y_RESOLUTION), 300);
    EXPECT_EQ(exif_number(read.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 40);
    EXPECT_EQ(exif_number(read.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 15);
}

TEST_P(Exif, DimensionsTooLargeForAShortBecomeLongs)
{
    std::string reason;
    const exif_ptr read = reread(exif_for_half(camera_exif(GetParam()), 6, 70000, 3, reason));
    EXPECT_EQ(exif_number(read.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 70000);
    EXPECT_EQ(exif_number(read.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 3);
}

TEST(ExifFacts, OrientationOutOfRangeOrMissingIsUpright)
{
    for (const int value : {0, 1, 2, 5, 8, 9, 300}) {
        SCOPED_TRACE(value);
        exif_ptr data = new_exif(EXIF_BYTE_ORDER_INTEL);
        add_short(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, ExifShort(value));
        EXPECT_EQ(exif_orientation(saved(data.get())), value >= 1 && value <= 8 ? value : 1);
    }
    exif_ptr without = new_exif(EXIF_BYTE_ORDER_INTEL);
    add_text(without.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Sony");
    EXPECT_EQ(exif_orientation(saved(without.get())), 1);
    EXPECT_FALSE(exif_resolution(saved(without.get())));
    EXPECT_EQ(exif_orientation(""), 1);
}

TEST(ExifFacts, ResolutionUnits)
{
    const struct {
        int unit; // 0: no ResolutionUnit entry
        resolution_unit expected;
    } cases[] = {{0, resolution_unit::inch},
                 {1, resolution_unit::none},
                 {2, resolution_unit::inch},
                 {3, resolution_unit::centimetre}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.unit);
        exif_ptr data = new_exif(EXIF_BYTE_ORDER_MOTOROLA);
        add_rational(data.get(), EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, 118, 1);
        add_rational(data.get(), EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, 59, 1);
        if (test.unit)
            add_short(data.get(), EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, ExifShort(test.unit));
        const auto resolution = exif_resolution(saved(data.get()));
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
    std::string block("II*\0\x08\0\0\0", 8);
    block += std::string("\x01\0", 2);                              // one entry
    block += std::string("\x0F\x01\x02\0\x06\0\0\0\x1A\0\0\0", 12); // Make, at 26
    block += std::string("\0\0\0\0", 4);                            // no IFD 1
    block += std::string("Canon\0", 6);
    return block;
}

TEST(ExifDamage, HostileBlocksGiveAReasonAndNothingElse)
{
    ASSERT_EQ(exif_orientation(tiff_block()), 1);
    std::string reason;
    ASSERT_NE(exif_for_half(tiff_block(), 1, 4, 2, reason), "") << "the base block is sound";
    ASSERT_EQ(reason, "");

    auto with = [](std::size_t at, const std::string &bytes) {
        std::string block = tiff_block();
        block.replace(at, bytes.size(), bytes);
        return block;
    };
    // A Make entry, and an EXIF IFD pointer that points back at IFD 0.
    std::string loop("II*\0\x08\0\0\0", 8);
    loop += std::string("\x02\0", 2);
    loop += std::string("\x0F\x01\x02\0\x06\0\0\0\x26\0\0\0", 12);
    loop += std::string("\x69\x87\x04\0\x01\0\0\0\x08\0\0\0", 12);
    loop += std::string("\0\0\0\0", 4);
    loop += std::string("Canon\0", 6);

    const struct {
        const char *name;
        std::string block;
    } cases[] = {
        {"text offset past the end", with(18, std::string("\xFF\x7F\0\0", 4))},
        {"huge count", with(14, std::string("\0\0\0\x10", 4))},
        {"count wraps the size", with(12, std::string("\x04\0\0\0\0\x40", 6))},
        {"huge number of entries", with(8, std::string("\xFF\xFF", 2))},
        {"IFD 0 past the end", with(4, std::string("\0\xFF\0\0", 4))},
        {"IFD 1 past the end", with(22, std::string("\0\xF0\0\0", 4))},
        {"loop", loop},
        {"wrong magic number", with(2, std::string("\x2B", 1))},
        {"unknown byte order", with(0, "XX")},
        {"cut short", tiff_block().substr(0, 20)},
        {"no entries", with(8, std::string("\0\0", 2))},
        {"not EXIF at all", "hello"},
        {"too long for a JPEG", tiff_block() + std::string(65535, '\0')},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        CaptureStdout();
        CaptureStderr();
        std::string why;
        const std::string half = exif_for_half(test.block, 1, 4, 2, why);
        const int orientation = exif_orientation(test.block);
        exif_resolution(test.block);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(half, "");
        EXPECT_EQ(why, test.name == std::string("too long for a JPEG")
                           ? "EXIF too large, not copied"
                           : "EXIF damaged, not copied");
        EXPECT_GE(orientation, 1);
        EXPECT_LE(orientation, 8);
    }
}

TEST(ExifDamage, OrientationOfTheWrongTypeIsDropped)
{
    exif_ptr data = new_exif(EXIF_BYTE_ORDER_INTEL);
    add_text(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Olympus");
    add_text(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, "6");
    std::string reason;
    const exif_ptr read = reread(exif_for_half(saved(data.get()), 1, 4, 2, reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(exif_text(read.get(), EXIF_IFD_0, EXIF_TAG_MAKE), "Olympus");
    EXPECT_EQ(exif_content_get_entry(read->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), nullptr);

    // With nothing else in it, the block is not worth keeping.
    exif_ptr only = new_exif(EXIF_BYTE_ORDER_INTEL);
    add_text(only.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, "6");
    EXPECT_EQ(exif_for_half(saved(only.get()), 1, 4, 2, reason), "");
    EXPECT_EQ(reason, "");
}

TEST(ExifDamage, DamagedMakerNoteAloneIsLeftOut)
{
    exif_ptr data = new_exif(EXIF_BYTE_ORDER_INTEL);
    add_text(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Canon");
    add_text(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2020:01:02 03:04:05");
    // A Canon maker note that claims 65535 entries.
    ExifEntry *note =
        add_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, 16);
    std::memset(note->data, 0xFF, 16);

    std::string reason;
    CaptureStderr();
    const std::string half = exif_for_half(saved(data.get()), 1, 8, 4, reason);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(reason, "EXIF maker note damaged, not copied");
    const exif_ptr read = reread(half);
    EXPECT_EQ(exif_text(read.get(), EXIF_IFD_0, EXIF_TAG_MAKE), "Canon");
    EXPECT_EQ(exif_text(read.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
              "2020:01:02 03:04:05");
    EXPECT_EQ(exif_content_get_entry(read->ifd[EXIF_IFD_EXIF], EXIF_TAG_MAKER_NOTE), nullptr);
}

TEST(Exif, App1PayloadsCarryTheBlockAfterTheirHeader)
{
    const std::string block = tiff_block();
    EXPECT_EQ(app1_for_exif(block), std::string("Exif\0\0", 6) + block);
    EXPECT_EQ(exif_from_app1(app1_for_exif(block)), block);
    EXPECT_EQ(exif_from_app1("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"), "");
    EXPECT_EQ(exif_from_app1("Exif"), "");
}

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
    // Out-of-range figures are brought into range.
    const jfif_density big = jfif_density_for({resolution_unit::inch, 1e6, 0.2});
    EXPECT_EQ(big.x, 65535);
    EXPECT_EQ(big.y, 1);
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
    EXPECT_EQ(choose_resolution(jfif_dpi, exif_dpi).x, 72);
    EXPECT_EQ(choose_resolution(none, exif_dpi).x, 350);
    EXPECT_EQ(choose_resolution(none, std::nullopt).unit, resolution_unit::none);
    const picture_resolution exif_no_unit{resolution_unit::none, 5, 1};
    EXPECT_FALSE(carries_resolution(choose_resolution(none, exif_no_unit)));

    const picture_resolution tall{resolution_unit::inch, 100, 200};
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
    const std::string exif = camera_exif(EXIF_BYTE_ORDER_MOTOROLA);
    const std::vector<std::string> app1{"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>",
                                        app1_for_exif(exif), app1_for_exif(tiff_block())};
    std::vector<std::string> reasons;

    const picture_metadata metadata =
        jpeg_metadata(app1, {segments[1], segments[0]}, std::nullopt, reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(metadata.icc_profile, profile);
    EXPECT_EQ(metadata.exif, exif);
    EXPECT_EQ(metadata.orientation, 6);
    EXPECT_EQ(metadata.resolution.unit, resolution_unit::inch);
    EXPECT_EQ(metadata.resolution.x, 350);

    const picture_metadata with_jfif = jpeg_metadata(app1, {}, jfif_density{1, 72, 72}, reasons);
    EXPECT_EQ(with_jfif.resolution.x, 72);
    EXPECT_EQ(with_jfif.icc_profile, "");
    EXPECT_TRUE(reasons.empty());
}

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
        const picture_metadata metadata = jpeg_metadata({}, test.app2, std::nullopt, reasons);
        EXPECT_EQ(metadata.icc_profile, "");
        EXPECT_EQ(reasons, std::vector<std::string>{test.reason});
    }
}

TEST(PictureMetadata, PngChunksGiveTheSame)
{
    const std::string profile = icc_profile(3000);
    const std::string exif = camera_exif(EXIF_BYTE_ORDER_INTEL, 8);
    std::vector<std::string> reasons;
    const picture_metadata metadata =
        png_metadata(profile, exif, png_physical{1, 2835, 2835}, reasons);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(metadata.icc_profile, profile);
    EXPECT_EQ(metadata.exif, exif);
    EXPECT_EQ(metadata.orientation, 8);
    EXPECT_EQ(jfif_density_for(metadata.resolution).x, 72);

    const picture_metadata without_phys = png_metadata("", exif, std::nullopt, reasons);
    EXPECT_EQ(without_phys.resolution.x, 350);
    EXPECT_TRUE(reasons.empty());
}

TEST(HalfMetadata, PictureWithoutMetadataGivesHalvesWithout)
{
    std::vector<std::string> reasons;
    const picture_metadata jpeg = jpeg_metadata({}, {}, jfif_density{}, reasons);
    const picture_metadata png = png_metadata("", "", std::nullopt, reasons);
    EXPECT_FALSE(carries_resolution(jpeg.resolution));
    EXPECT_FALSE(carries_resolution(png.resolution));
    EXPECT_EQ(jpeg.orientation, 1);
    const picture_metadata half = metadata_for_half(jpeg, 10, 5, reasons);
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
    picture_metadata picture;
    picture.icc_profile = icc_profile(700);
    picture.exif = "damaged";
    picture.orientation = 8;
    picture.resolution = {resolution_unit::inch, 300, 150};
    std::vector<std::string> reasons;
    const picture_metadata half = metadata_for_half(picture, 10, 5, reasons);
    EXPECT_EQ(reasons, std::vector<std::string>{"EXIF damaged, not copied"});
    EXPECT_EQ(half.icc_profile, picture.icc_profile);
    EXPECT_EQ(half.exif, "");
    EXPECT_EQ(half.orientation, 1);
    EXPECT_EQ(half.resolution.x, 150);
    EXPECT_EQ(half.resolution.y, 300);
}

} // namespace
