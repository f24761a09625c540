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
// Item:Length makes ill-formed, a half's XMP that declares the hdrgm
// namespace of a gain map it does not carry, or a gain map found outside
// its JPEG.

#include "codec/gain_map_codec.h"
#include "codec/icc_chunks.h"
#include "codec/jpeg_segments.h"
#include "meta/exif_for_half.h"
#include "meta/gain_map.h"
#include "meta/halves_policy.h"
#include "meta/icc_check.h"
#include "meta/iptc.h"
#include "meta/resolution.h"
#include "meta/tiff_walk.h"
#include "meta/xmp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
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

// Where an edit may write: the values, in the block, of the entries that
// may change, by where they start, with the furthest end of those up to
// each. A block may hold tens of thousands of entries, so a lookup takes
// a search, not a walk of them all.
struct edited_values {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> furthest_ends;
};

edited_values values_that_may_change(const tiff_layout &layout)
{
    std::vector<std::pair<std::size_t, std::size_t>> values;
    for (const tiff_entry &entry : layout.entries)
        if (may_change(entry) && entry.value_in_block)
            values.emplace_back(entry.value_at, entry.value_at + entry.value_size);
    std::sort(values.begin(), values.end());
    edited_values edited;
    for (const auto &[start, end] : values) {
        edited.starts.push_back(start);
        edited.furthest_ends.push_back(
            std::max(end, edited.furthest_ends.empty() ? 0 : edited.furthest_ends.back()));
    }
    return edited;
}

// Whether the source entry's value lies where an edit may write: in an IFD
// table, or in the value of an entry that may change.
bool may_be_overwritten(const tiff_layout &layout, const edited_values &edited,
                        const tiff_entry &entry)
{
    const std::size_t at = entry.value_at, end = entry.value_at + entry.value_size;
    for (const tiff_ifd &ifd : layout.ifds)
        if (at < ifd.end && ifd.at < end)
            return true;
    const auto before_end = std::lower_bound(edited.starts.begin(), edited.starts.end(), end);
    const auto count = std::size_t(before_end - edited.starts.begin());
    return count > 0 && edited.furthest_ends[count - 1] > at;
}

using entry_key = std::pair<tiff_ifd_kind, std::uint16_t>;

// The entries of a layout by IFD and tag, in their order, since a tag may
// repeat.
std::map<entry_key, std::vector<const tiff_entry *>> entries_by_tag(const tiff_layout &layout)
{
    std::map<entry_key, std::vector<const tiff_entry *>> entries;
    for (const tiff_entry &entry : layout.entries)
        entries[{entry.ifd, entry.tag}].push_back(&entry);
    return entries;
}

void check_half_exif(const std::string &source, const std::string &half)
{
    const std::optional<tiff_layout> before = walk_tiff(source);
    const std::optional<tiff_layout> after = walk_tiff(half);
    if (!before || !after)
        std::abort();
    const edited_values edited = values_that_may_change(*before);
    const auto kept_entries = entries_by_tag(*after);
    // An entry the edits may not change is never left out, so the n-th of
    // its IFD and tag stays the n-th.
    std::map<entry_key, std::size_t> seen;
    for (const tiff_entry &entry : before->entries) {
        const std::size_t earlier = seen[{entry.ifd, entry.tag}]++;
        if (may_change(entry) || !entry.value_in_block ||
            entry.value_at + entry.value_size > half.size())
            continue;
        const auto found = kept_entries.find({entry.ifd, entry.tag});
        if (found == kept_entries.end() || found->second.size() <= earlier)
            std::abort();
        const tiff_entry *kept = found->second[earlier];
        if (kept->type != entry.type || kept->count != entry.count)
            std::abort();
        const bool out_of_line = entry.value_at != entry.at + 8;
        if (out_of_line && kept->value_at != entry.value_at)
            std::abort();
        if (!may_be_overwritten(*before, edited, entry) &&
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
    const half_place place = bottom_place(3, 5);
    const std::string half = exif_for_half(exif, orientation, place, reasons);
    if (half.empty())
        return;
    check_half_exif(exif, half);
    const std::string second = exif_for_half(half, 1, place, reasons);
    if (second.empty() || exif_orientation(half) != 1)
        std::abort();
}

// A half's packet halves again; without regions, to itself. (Regions of a
// half may be in the proportions of the picture again, and move again.)
// One without a gain map declares no hdrgm namespace.
void check_xmp(const std::string &packet, bool gain_map)
{
    std::vector<std::string> reasons;
    const half_place place = top_place(3, 4);
    const std::string half = xmp_for_half(packet, place, 6, gain_map, reasons);
    if (half.empty())
        return;
    const std::string again = xmp_for_half(half, place, 6, gain_map, reasons);
    if (again.empty() ||
        (half.find("http://www.metadataworkinggroup.com/schemas/regions/") == std::string::npos &&
         again != half) ||
        (!gain_map && declares_hdrgm(half)))
        std::abort();
    const std::string lengthened = xmp_with_gain_map_length(half, 1234567);
    if (lengthened != half && xmp_for_half(lengthened, place, 6, gain_map, reasons).empty())
        std::abort();
}

// IPTC resources survive being written into a PNG's profile text and read
// back, and any text reads without harm.
void check_iptc(const std::string &bytes)
{
    raw_profile_data(bytes);
    std::string reason;
    const std::string resources =
        iptc_resources({std::string("Photoshop 3.0\0", 14) + bytes}, reason);
    if (!resources.empty() &&
        (!reason.empty() || raw_profile_data(raw_profile_text(resources)) != resources ||
         iptc_resources({app13_for_resources(resources)}, reason) != resources))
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
        check_xmp(picture.xmp, false);
    if (declares_hdrgm(half.png_xmp))
        std::abort();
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
    check_xmp(bytes, false);
    check_xmp(bytes, true);
    check_iptc(bytes);
    check_profile(bytes);
    return 0;
}
