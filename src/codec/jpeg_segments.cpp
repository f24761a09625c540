/*
 * Recognises JPEG metadata payloads by the name each begins with, strips or adds that name, and
 * gathers the pieces into one picture_metadata. jpeg_metadata does the gathering from payloads
 * already cut out of their segments, while exif_segment_leads and exif_block_offset walk the raw
 * file bytes themselves. The names are compared and written with their zero bytes, so their
 * lengths come from sizeof.
 */
#include "codec/jpeg_segments.h"

#include "codec/icc_chunks.h"
#include "meta/halves_policy.h"
#include "meta/icc_check.h"
#include "meta/jpeg_room.h"

#include <cstring>

namespace {

constexpr char exif_marker_name[] = "Exif\0"; // and its terminating zero
// Six bytes: four letters, the zero written in the literal and the one the compiler adds.
constexpr std::size_t exif_marker_header = sizeof exif_marker_name;
constexpr char xmp_marker_name[] = "http://ns.adobe.com/xap/1.0/"; // and its zero
constexpr std::size_t xmp_marker_header = sizeof xmp_marker_name;
constexpr char extended_xmp_marker_name[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::size_t extended_xmp_marker_header = sizeof extended_xmp_marker_name;
constexpr char photoshop_marker_name[] = "Photoshop 3.0";
constexpr std::size_t photoshop_marker_header = sizeof photoshop_marker_name;
// A JPEG segment holds 65535 bytes, two of them its length.
constexpr std::size_t most_app1_payload = 65533;
// With the six-byte EXIF name, 65533 - 6 leaves 65527 bytes for the block; the 29-byte XMP name
// leaves 65504 for the packet.
static_assert(most_app1_payload - exif_marker_header == most_jpeg_exif_bytes &&
                  most_app1_payload - xmp_marker_header == most_jpeg_xmp_bytes,
              "the halves' policy must know what a segment holds");

bool starts_with(const std::string &text, const char *prefix, std::size_t length)
{
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

} // namespace

std::string exif_from_app1(const std::string &payload)
{
    if (!starts_with(payload, exif_marker_name, exif_marker_header))
        return std::string();
    return payload.substr(exif_marker_header);
}

std::string app1_for_exif(const std::string &exif)
{
    // The explicit length keeps both zeros; built from the bare pointer, the string would end
    // after four letters.
    return std::string(exif_marker_name, exif_marker_header) + exif;
}

bool exif_fits_jpeg(const std::string &exif)
{
    return exif.size() <= most_jpeg_exif_bytes;
}

std::string xmp_from_app1(const std::string &payload)
{
    if (!starts_with(payload, xmp_marker_name, xmp_marker_header))
        return std::string();
    return payload.substr(xmp_marker_header);
}

std::string app1_for_xmp(const std::string &packet)
{
    return std::string(xmp_marker_name, xmp_marker_header) + packet;
}

bool is_extended_xmp(const std::string &payload)
{
    return starts_with(payload, extended_xmp_marker_name, extended_xmp_marker_header);
}

bool exif_segment_leads(const unsigned char *bytes, std::size_t size)
{
    // The start of image, the marker and the segment's length.
    const std::size_t payload_at = 6;
    const char *text = reinterpret_cast<const char *>(bytes);
    // The size test comes first, so a file under 12 bytes is never read past its end.
    return size >= payload_at + exif_marker_header && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
           bytes[2] == 0xFF && bytes[3] == 0xE1 &&
           std::string(text + payload_at, exif_marker_header) ==
               std::string(exif_marker_name, exif_marker_header);
}

// Walks from segment to segment by their lengths. An EXIF segment straight after the start of
// image has its payload at 6 and gives 12; behind a segment of length 16 it starts at 20 and gives
// 30.
std::size_t exif_block_offset(const unsigned char *bytes, std::size_t size)
{
    const unsigned char app1 = 0xE1, start_of_scan = 0xDA, end_of_image = 0xD9;
    std::size_t at = 2;
    // Four bytes must remain, since the marker and its length are read below.
    while (at + 4 <= size && bytes[at] == 0xFF) {
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) { // a fill byte before the marker
            ++at;
            continue;
        }
        if (marker == start_of_scan || marker == end_of_image)
            break;
        const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        const std::size_t payload = at + 4;
        // The length counts its own two bytes, hence the 2 on both sides. A segment running past
        // the end of the bytes is not taken.
        if (marker == app1 && length >= 2 + exif_marker_header && payload + length - 2 <= size &&
            std::memcmp(bytes + payload, exif_marker_name, exif_marker_header) == 0)
            return payload + exif_marker_header;
        // Moves on by at least 2 even for a length of zero, so the walk ends.
        at += 2 + length;
    }
    return 0;
}

bool fits_jpeg_segment(const std::string &payload)
{
    return payload.size() <= most_app1_payload;
}

picture_metadata jpeg_metadata(const std::vector<std::string> &app1_payloads,
                               const std::vector<std::string> &app2_payloads,
                               const std::vector<std::string> &app13_payloads,
                               const std::optional<jfif_density> &jfif,
                               std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    std::string reason;
    std::string profile = assemble_icc_profile(app2_payloads, reason);
    if (!reason.empty())
        reasons.push_back(reason);
    metadata.icc_profile = kept_icc_profile(std::move(profile), reasons);
    for (const std::string &payload : app1_payloads) {
        // A segment with the name and nothing after it leaves this empty, so a later one can still
        // count.
        if (metadata.exif.empty())
            metadata.exif = exif_from_app1(payload);
        if (metadata.xmp.empty())
            metadata.xmp = xmp_from_app1(payload);
        // Kept whole, name included, unlike the EXIF block and XMP packet above.
        if (is_extended_xmp(payload))
            metadata.extended_xmp.push_back(payload);
    }
    for (const std::string &payload : app13_payloads)
        if (starts_with(payload, photoshop_marker_name, photoshop_marker_header))
            metadata.photoshop.push_back(payload);
    // Comes after the loop, which fills metadata.exif. Without a JFIF header a default
    // picture_resolution is passed.
    take_from_exif(metadata, jfif ? resolution_from_jfif(*jfif) : picture_resolution());
    return metadata;
}
