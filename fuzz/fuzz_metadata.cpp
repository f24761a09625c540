// Feeds arbitrary bytes to the metadata rules: as an EXIF block, as a colour
// profile, as an XMP packet, as Photoshop's resources and a PNG's IPTC
// profile text, cut into JPEG APP2 payloads, and, for bytes that
// start as a JPEG does, as the JPEG's own APP1, APP2 and APP13 segments.
// Besides crashes, leaks and undefined behaviour, it stops on a broken
// promise: a half's EXIF that does not walk whole, or that does not keep
// the bytes of every source entry it was not asked to change, a half's XMP
// that changes when halved again, IPTC resources that do not come back
// from a PNG's profile text, a profile that does not survive being split
// into segments and assembled again, an XMP packet that a gain map's
// Item:Length makes ill-formed, or a gain map found outside its JPEG.

#include "meta/exif_edit.h"
#include "meta/gain_map.h"
#include "meta/iptc.h"
#include "meta/metadata.h"
#include "meta/mpf.h"
#include "meta/xmp.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> payloads_in(const std::string &bytes)
{
    // Each "\xFF\xE2" starts another segment, as in a JPEG.
    std::vector<std::string> payloads;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find("\xFF\xE2", start)) != std::string::npos; start = at + 2)
        payloads.push_back(bytes.substr(start, at - start));
    payloads.push_back(bytes.substr(start));
    return payloads;
}

// The tags the half's EXIF may change, and the IFD whose entries it drops.
bool may_change(const tiff_entry &entry)
{
    const std::uint16_t changed[] = {0x0112, 0x011A, 0x011B, 0x0100, 0x0101,
                                     0xA002, 0xA003, 0x9214, 0xA214};
    for (const std::uint16_t tag : changed)
        if (entry.tag == tag)
            return true;
    return entry.ifd == tiff_ifd_kind::ifd1;
}

bool overlaps(std::size_t at, std::size_t size, std::size_t other_at, std::size_t other_size)
{
    return at < other_at + other_size && other_at < at + size;
}

// Whether the source entry's value lies where an edit may write: in an IFD
// table, or in the value of an entry that may change.
bool may_be_overwritten(const tiff_layout &layout, const tiff_entry &entry)
{
    for (const tiff_ifd &ifd : layout.ifds)
        if (overlaps(entry.value_at, entry.value_size, ifd.at, ifd.end - ifd.at))
            return true;
    for (const tiff_entry &other : layout.entries)
        if (may_change(other) && other.value_in_block &&
            overlaps(entry.value_at, entry.value_size, other.value_at, other.value_size))
            return true;
    return false;
}

// The entry of after that stands for entry of before: the one of its IFD
// and tag that comes as often after the others, since a tag may repeat.
const tiff_entry *same_entry(const tiff_layout &before, const tiff_entry &entry,
                             const tiff_layout &after)
{
    std::size_t earlier = 0;
    for (const tiff_entry &other : before.entries)
        if (&other != &entry && other.ifd == entry.ifd && other.tag == entry.tag &&
            other.at < entry.at)
            ++earlier;
    for (const tiff_entry &other : after.entries)
        if (other.ifd == entry.ifd && other.tag == entry.tag && earlier-- == 0)
            return &other;
    return nullptr;
}

void check_half_exif(const std::string &source, const std::string &half)
{
    const std::optional<tiff_layout> before = walk_tiff(source);
    const std::optional<tiff_layout> after = walk_tiff(half);
    if (!before || !after)
        std::abort();
    for (const tiff_entry &entry : before->entries) {
        if (may_change(entry) || !entry.value_in_block ||
            entry.value_at + entry.value_size > half.size())
            continue;
        const tiff_entry *kept = same_entry(*before, entry, *after);
        if (!kept || kept->type != entry.type || kept->count != entry.count)
            std::abort();
        const bool out_of_line = entry.value_at != entry.at + 8;
        if (out_of_line && kept->value_at != entry.value_at)
            std::abort();
        if (!may_be_overwritten(*before, entry) &&
            half.compare(kept->value_at, kept->value_size, source, entry.value_at,
                         entry.value_size) != 0)
            std::abort();
    }
}

void check_exif(const std::string &exif)
{
    const int orientation = exif_orientation(exif);
    if (orientation < 1 || orientation > 8)
        std::abort();
    exif_resolution(exif);
    std::vector<std::string> reasons;
    const std::string half = exif_for_half(exif, orientation, 3, 2, reasons);
    if (half.empty())
        return;
    check_half_exif(exif, half);
    const std::string placed =
        exif_subject_for_half(half, orientation, bottom_place(3, 5), reasons);
    if (!walk_tiff(placed))
        std::abort();
    const std::string second = exif_for_half(half, 1, 3, 2, reasons);
    if (second.empty() || exif_orientation(half) != 1)
        std::abort();
}

void check_xmp(const std::string &packet)
{
    std::vector<std::string> reasons;
    const half_place place = top_place(3, 4);
    const std::string half = xmp_for_half(packet, place, reasons);
    if (!half.empty() && xmp_for_half(half, place, reasons) != half)
        std::abort();
    const std::string lengthened = xmp_with_gain_map_length(packet, 1234567);
    if (!half.empty() && lengthened != packet && xmp_for_half(lengthened, place, reasons).empty())
        std::abort();
}

// IPTC resources survive being written into a PNG's profile text and read
// back, and any text reads without harm.
void check_iptc(const std::string &bytes)
{
    raw_profile_data(bytes);
    const std::string resources = iptc_resources({std::string("Photoshop 3.0\0", 14) + bytes});
    if (!resources.empty() && raw_profile_data(raw_profile_text(resources)) != resources)
        std::abort();
}

void check_profile(const std::string &bytes)
{
    icc_profile_refusal(bytes);
    std::string reason;
    const std::string assembled = assemble_icc_profile(payloads_in(bytes), reason);
    if (!assembled.empty() && !reason.empty())
        std::abort();
    const std::vector<std::string> segments = icc_profile_segments(bytes);
    if (!segments.empty() && (assemble_icc_profile(segments, reason) != bytes || !reason.empty()))
        std::abort();
}

// The APPn segments before a JPEG's first scan, as the decoder keeps them,
// and the metadata of its halves.
void check_jpeg(const std::string &bytes)
{
    std::vector<std::string> app1, app2, app13;
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length = std::size_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                                   static_cast<unsigned char>(bytes[at + 3]);
        if (marker == 0xDA || length < 2 || at + 2 + length > bytes.size())
            break;
        const std::string payload = bytes.substr(at + 4, length - 2);
        if (marker == 0xE1)
            app1.push_back(payload);
        else if (marker == 0xE2)
            app2.push_back(payload);
        else if (marker == 0xED)
            app13.push_back(payload);
        at += 2 + length;
    }
    std::vector<std::string> reasons;
    const picture_metadata picture = jpeg_metadata(app1, app2, app13, std::nullopt, reasons);
    const picture_metadata half = metadata_for_half(picture, bottom_place(3, 5), reasons);
    if (!half.exif.empty())
        check_half_exif(picture.exif, half.exif);
    if (!half.xmp.empty())
        check_xmp(picture.xmp);
    const std::optional<found_gain_map> found = find_gain_map(bytes, reasons);
    if (found && (found->jpeg.compare(0, 2, "\xFF\xD8") != 0 ||
                  bytes.find(found->jpeg, 2) == std::string::npos))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (bytes.compare(0, 2, "\xFF\xD8") == 0) {
        check_jpeg(bytes);
        return 0;
    }
    check_exif(bytes);
    check_xmp(bytes);
    check_iptc(bytes);
    check_profile(bytes);
    return 0;
}
