/*
 * Converts a picture's resolution between one common form and those of JFIF, PNG and EXIF. Input
 * with a missing or non-positive density becomes the default 1:1 without a unit, or no value at
 * all for EXIF, so the converters back need no separate error path. Going out, a resolution
 * without a unit is scaled as a ratio, while one with a unit has each axis rounded and limited by
 * itself.
 */
#include "meta/resolution.h"

#include "geometry/picture_geometry.h"
#include "meta/tiff_walk.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr std::uint16_t x_resolution_tag = 0x011A;
constexpr std::uint16_t y_resolution_tag = 0x011B;
constexpr std::uint16_t resolution_unit_tag = 0x0128;

constexpr double metres_per_inch = 0.0254;

// Rounded in 64 bits, as a long has 32 on Windows, and brought into
// 1..most.
long long rounded_in_range(double value, long long most)
{
    // The upper limit is applied before rounding, so llround never gets a value too large for its
    // result; the clamp then lifts what rounds to 0, such as 0.3, to 1.
    return std::clamp(std::llround(std::min(value, double(most))), 1LL, most);
}

// A ratio brought into 1..most, keeping its proportion as well as integers
// can.
std::pair<long long, long long> scaled_ratio(double x, double y, long long most)
{
    // The scale is never below 1, so values are only ever shrunk: 131070 by 65535 with a most of
    // 65535 gives scale 2, hence 65535 by 32768.
    const double scale = std::max({x, y, double(most)}) / double(most);
    return {rounded_in_range(x / scale, most), rounded_in_range(y / scale, most)};
}

} // namespace

bool carries_resolution(const picture_resolution &resolution)
{
    // Without a unit, 72 by 72 says nothing more than 1 by 1 and counts as none, but 2 by 1 still
    // tells of oblong pixels.
    return resolution.unit != resolution_unit::none || resolution.x != resolution.y;
}

picture_resolution upright_resolution(const picture_resolution &resolution, int orientation)
{
    if (!turns_a_quarter(orientation))
        return resolution;
    return {resolution.unit, resolution.y, resolution.x};
}

picture_resolution choose_resolution(const picture_resolution &jfif,
                                     const std::optional<picture_resolution> &exif)
{
    // An EXIF ratio without a unit never replaces JFIF's: when neither has a unit, JFIF's stands.
    if (jfif.unit == resolution_unit::none && exif && exif->unit != resolution_unit::none)
        return *exif;
    return jfif;
}

picture_resolution resolution_from_jfif(const jfif_density &density)
{
    if (density.x < 1 || density.y < 1)
        return {};
    switch (density.unit) {
    case 1:
        return {resolution_unit::inch, double(density.x), double(density.y)};
    case 2:
        return {resolution_unit::centimetre, double(density.x), double(density.y)};
    // Unit codes other than 1 and 2 are read as a bare ratio, like unit 0.
    default:
        return {resolution_unit::none, double(density.x), double(density.y)};
    }
}

jfif_density jfif_density_for(const picture_resolution &resolution)
{
    // Written as !(x > 0) rather than x <= 0, so that a NaN is turned away as well.
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const long long most = 65535;
    const auto [x, y] = scaled_ratio(resolution.x, resolution.y, most);
    if (resolution.unit == resolution_unit::none)
        return {0, int(x), int(y)};
    // A density is a number of pixels, so a unit keeps its values unscaled.
    return {resolution.unit == resolution_unit::inch ? 1 : 2,
            int(rounded_in_range(resolution.x, most)), int(rounded_in_range(resolution.y, most))};
}

picture_resolution resolution_from_png(const png_physical &physical)
{
    if (physical.x < 1 || physical.y < 1)
        return {};
    // 2835 pixels per metre become 2835 * 0.0254 = 72.009 per inch; the fraction is kept, so
    // png_physical_for gets back to 2835.
    if (physical.unit == 1)
        return {resolution_unit::inch, physical.x * metres_per_inch, physical.y * metres_per_inch};
    return {resolution_unit::none, double(physical.x), double(physical.y)};
}

png_physical png_physical_for(const picture_resolution &resolution)
{
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const long long most = 2147483647; // PNG's largest four-byte value
    if (resolution.unit == resolution_unit::none) {
        const auto [x, y] = scaled_ratio(resolution.x, resolution.y, most);
        return {0, std::uint32_t(x), std::uint32_t(y)};
    }
    // Pixels per inch are multiplied by about 39.37 and pixels per centimetre by 100: 300 per inch
    // gives 11811.02, stored as 11811.
    const double per_metre = resolution.unit == resolution_unit::inch ? 1 / metres_per_inch : 100.0;
    return {1, std::uint32_t(rounded_in_range(resolution.x * per_metre, most)),
            std::uint32_t(rounded_in_range(resolution.y * per_metre, most))};
}

std::optional<picture_resolution> exif_resolution(const std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return std::nullopt;
    const tiff_entry *across = find_entry(*layout, tiff_ifd_kind::ifd0, x_resolution_tag);
    const tiff_entry *down = find_entry(*layout, tiff_ifd_kind::ifd0, y_resolution_tag);
    // Both axes must be given; one alone is not taken to hold for the other.
    if (!across || !down)
        return std::nullopt;
    const std::optional<double> x = rational_value(exif, *layout, *across);
    const std::optional<double> y = rational_value(exif, *layout, *down);
    // A zero numerator is refused here, and a zero denominator already left the value empty.
    if (!x || !y || !(*x > 0) || !(*y > 0))
        return std::nullopt;
    // EXIF takes inches when the unit is not given.
    resolution_unit unit = resolution_unit::inch;
    const tiff_entry *unit_entry = find_entry(*layout, tiff_ifd_kind::ifd0, resolution_unit_tag);
    const std::optional<std::int64_t> unit_value =
        unit_entry ? integer_value(exif, *layout, *unit_entry) : std::nullopt;
    // An empty unit_value equals neither number, so a missing or unreadable unit stays at inches,
    // as do 2 and unlisted values.
    if (unit_value == 1)
        unit = resolution_unit::none;
    else if (unit_value == 3)
        unit = resolution_unit::centimetre;
    return picture_resolution{unit, *x, *y};
}
