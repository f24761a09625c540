// Feeds arbitrary bytes to the metadata rules: as an EXIF block, as a colour
// profile, and cut into JPEG APP2 payloads. Besides crashes, leaks and
// undefined behaviour, it stops on a broken promise: a half's EXIF that does
// not read back whole, or a profile that does not survive being split into
// segments and assembled again.

#include "metadata.h"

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
    const std::string second = exif_for_half(half, 1, 3, 2, reasons);
    if (second.empty() || exif_orientation(half) != 1)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    check_exif(bytes);
    check_profile(bytes);
    return 0;
}
