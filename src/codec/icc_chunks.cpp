/*
 * Joins the numbered APP2 segments of a JPEG into one ICC profile, and cuts a profile into such
 * segments. Both directions share one header: the name with its zero, a number counted from 1, and
 * the total. Joining first files each segment under its number and copies only once the set is
 * whole, so a gap or clash gives a reason and no bytes.
 */
#include "codec/icc_chunks.h"

#include "meta/jpeg_room.h"

#include <algorithm>

namespace {

constexpr char icc_marker_name[] = "ICC_PROFILE"; // and its terminating zero
constexpr std::size_t icc_marker_header = sizeof icc_marker_name + 2;
constexpr std::size_t icc_most_segments = 255;
static_assert(icc_most_segments * icc_bytes_per_segment == most_jpeg_icc_profile_bytes,
              "the halves' policy must know what the segments hold");

constexpr char icc_incomplete[] = "colour profile incomplete, not copied";
constexpr char icc_damaged[] = "colour profile damaged, not copied";

} // namespace

std::string assemble_icc_profile(const std::vector<std::string> &app2_payloads, std::string &reason)
{
    reason.clear();
    std::vector<const std::string *> parts;
    std::size_t count = 0;
    for (const std::string &payload : app2_payloads) {
        if (payload.compare(0, sizeof icc_marker_name, icc_marker_name, sizeof icc_marker_name) !=
            0)
            continue;
        if (payload.size() < icc_marker_header) {
            reason = icc_damaged;
            return std::string();
        }
        const std::size_t number = static_cast<unsigned char>(payload[sizeof icc_marker_name]);
        const std::size_t total = static_cast<unsigned char>(payload[sizeof icc_marker_name + 1]);
        if (parts.empty()) {
            count = total;
            parts.assign(count, nullptr);
        }
        // A total of 0 fails here too, as no number fits it; the range tests must precede the
        // index. A filled slot means a repeated number.
        if (total != count || number < 1 || number > count || parts[number - 1]) {
            reason = icc_damaged;
            return std::string();
        }
        parts[number - 1] = &payload;
    }
    // Without ICC segments parts is empty, so nothing is missing and the empty result carries no
    // reason.
    if (std::find(parts.begin(), parts.end(), nullptr) != parts.end()) {
        reason = icc_incomplete;
        return std::string();
    }
    std::string profile;
    for (const std::string *part : parts)
        profile.append(*part, icc_marker_header, std::string::npos);
    return profile;
}

std::vector<std::string> icc_profile_segments(const std::string &profile)
{
    // Rounds up: 65519 bytes make 1 segment, 65520 make 2.
    const std::size_t count = (profile.size() + icc_bytes_per_segment - 1) / icc_bytes_per_segment;
    if (count == 0 || count > icc_most_segments)
        return {};
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < count; ++i) {
        std::string segment(icc_marker_name, sizeof icc_marker_name);
        segment += static_cast<char>(i + 1);
        segment += static_cast<char>(count);
        // The last piece may be shorter, as append stops at the profile's end.
        segment.append(profile, i * icc_bytes_per_segment, icc_bytes_per_segment);
        segments.push_back(std::move(segment));
    }
    return segments;
}
