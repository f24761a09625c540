#include "meta/icc_check.h"

#include "meta/jpeg_room.h"

#include <cstdint>

namespace {

// The header and the tag count after it.
constexpr std::size_t icc_header_bytes = 132;
constexpr std::size_t icc_tag_bytes = 12;
constexpr std::uint32_t icc_most_intent = 0xFFFE;

constexpr char icc_damaged[] = "colour profile damaged, not copied";
constexpr char icc_too_large[] = "colour profile too large, not copied";
constexpr char icc_for_cmyk[] = "colour profile for CMYK pictures, not copied";
constexpr char icc_for_grey[] = "colour profile for grey pictures, not copied";
constexpr char icc_not_rgb[] = "colour profile not for RGB pictures, not copied";
constexpr char icc_not_for_pictures[] = "colour profile not for a picture, not copied";

std::uint32_t big_endian_32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// What libpng asks of a profile before it writes one: a header whose
// length, tag table, rendering intent and connection space make sense, and
// tags inside the profile. Whatever it would refuse is refused for all the
// halves alike.
bool icc_profile_sound(const std::string &profile)
{
    if (profile.size() < icc_header_bytes || big_endian_32(profile, 0) != profile.size() ||
        profile.compare(36, 4, "acsp") != 0)
        return false;
    if (static_cast<unsigned char>(profile[8]) > 3 && profile.size() % 4 != 0)
        return false;
    if (big_endian_32(profile, 64) > icc_most_intent)
        return false;
    const std::string connection_space = profile.substr(20, 4);
    if (connection_space != "XYZ " && connection_space != "Lab ")
        return false;
    const std::uint64_t tags = big_endian_32(profile, 128);
    if (tags > (profile.size() - icc_header_bytes) / icc_tag_bytes)
        return false;
    for (std::size_t i = 0; i < tags; ++i) {
        const std::size_t at = icc_header_bytes + icc_tag_bytes * i;
        const std::uint64_t start = big_endian_32(profile, at + 4);
        const std::uint64_t length = big_endian_32(profile, at + 8);
        if (start > profile.size() || length > profile.size() - start)
            return false;
    }
    return true;
}

} // namespace

std::string icc_profile_refusal(const std::string &profile)
{
    // The halves all carry the same profile, and a JPEG half carries no
    // more than this.
    if (profile.size() > most_jpeg_icc_profile_bytes)
        return icc_too_large;
    if (!icc_profile_sound(profile))
        return icc_damaged;
    const std::string device_class = profile.substr(12, 4);
    if (device_class != "scnr" && device_class != "mntr" && device_class != "prtr" &&
        device_class != "spac")
        return icc_not_for_pictures;
    const std::string colour_space = profile.substr(16, 4);
    if (colour_space == "RGB ")
        return std::string();
    if (colour_space == "CMYK")
        return icc_for_cmyk;
    if (colour_space == "GRAY")
        return icc_for_grey;
    return icc_not_rgb;
}

std::string kept_icc_profile(std::string profile, std::vector<std::string> &reasons)
{
    if (profile.empty())
        return profile;
    const std::string refusal = icc_profile_refusal(profile);
    if (refusal.empty())
        return profile;
    reasons.push_back(refusal);
    return std::string();
}
