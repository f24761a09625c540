#include "meta/xmp_regions.h"

#include "meta/xmp_markup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

// The Metadata Working Group's guidelines give a region's area normalised
// (0 to 1 across and down) in the picture as it is shown, after its
// Orientation, and mwg-rs:AppliedToDimensions the size the picture had
// when the areas were given. Normalised areas hold at any scale, so a list
// given for a picture of the same proportions (an export scaled after the
// faces were tagged) is placed as one given for the picture itself. Some
// writers (phones and photo managers among them) give the dimensions as
// the picture is stored, width and height not turned with its Orientation,
// while the areas are still given on the picture as shown: dimensions that
// have the stored picture's proportions are read so. The half is upright,
// so its dimensions are given as it is shown.

namespace {

constexpr char region_damaged[] = "XMP region damaged, left out";
constexpr char region_in_neither_half[] = "XMP region in neither half, left out";
constexpr char regions_in_another_size[] = "XMP region list in another size, kept as it is";
// Digits kept after the point of a region's place in the half.
constexpr int area_digits = 6;

std::optional<double> number_of(const xmp_value &value)
{
    if (!value.found)
        return std::nullopt;
    const std::string text = trimmed(value.text);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A real as XMP writes one: digits and a point, with no exponent.
std::string real_text(double value)
{
    char digits[64];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, area_digits);
    if (error != std::errc())
        return "0";
    std::string text(digits, end);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// Whether width x height is the size of a picture shown across x down
// scaled, each side rounded to a whole pixel.
bool in_proportion(double width, double height, double across, double down)
{
    return width > 0 && height > 0 &&
           std::abs(width * down - height * across) <= (across + down) / 2;
}

// The size, as the picture is shown, that a set's areas are given for;
// none when they are given for no size of this picture.
struct applied_size {
    double width;
    double height;
    bool stored; // given as the picture is stored, a quarter turned
};

std::optional<applied_size> size_of(const region_set &set, const half_place &place, int orientation)
{
    const std::optional<double> width = number_of(set.width);
    const std::optional<double> height = number_of(set.height);
    if (!width || !height || (set.unit.found && trimmed(set.unit.text) != "pixel"))
        return std::nullopt;
    const double across = place.picture_width, down = place.picture_height;
    if (in_proportion(*width, *height, across, down))
        return applied_size{*width, *height, false};
    const bool quarter = orientation >= 5 && orientation <= 8;
    if (quarter && in_proportion(*width, *height, down, across))
        return applied_size{*height, *width, true};
    return std::nullopt;
}

// The edits that place a region in the half: its centre and height there,
// or its rdf:li taken out when its centre lies outside the half.
void place_region(const std::string &packet, const mwg_region &region, const half_place &place,
                  std::vector<xmp_replacement> &edits, std::vector<std::string> &reasons)
{
    const std::optional<double> x = number_of(region.x);
    const std::optional<double> y = number_of(region.y);
    const std::optional<double> h = number_of(region.h);
    const bool normalised = !region.unit.found || trimmed(region.unit.text) == "normalized";
    const double rows = place.rows;
    const double centre = y ? *y * place.picture_height : 0;
    if (x && y && (h || !region.h.found) && normalised && centre >= place.first_row &&
        centre < place.first_row + rows) {
        edits.push_back({region.y.at, region.y.size, real_text((centre - place.first_row) / rows)});
        if (h)
            edits.push_back(
                {region.h.at, region.h.size, real_text(*h * place.picture_height / rows)});
        return;
    }
    const std::size_t start = with_leading_space(packet, region.start);
    edits.push_back({start, region.end - start, std::string()});
    if (!x || !y || (!h && region.h.found) || !normalised)
        reasons.push_back(region_damaged);
    else if (*x < 0 || *x > 1 || centre < 0 || centre >= 2 * rows)
        reasons.push_back(region_in_neither_half);
}

std::string whole_pixels(double value)
{
    return std::to_string(std::max(1LL, std::llround(value)));
}

} // namespace

std::vector<xmp_replacement> placed_regions(const std::string &packet,
                                            const std::vector<region_set> &sets,
                                            const half_place &place, int orientation,
                                            std::vector<std::string> &reasons)
{
    std::vector<xmp_replacement> edits;
    for (const region_set &set : sets) {
        const std::optional<applied_size> size = size_of(set, place, orientation);
        if (!size) {
            if (!set.regions.empty())
                reasons.push_back(regions_in_another_size);
            continue;
        }
        const double rows = size->height * place.rows / place.picture_height;
        if (size->stored)
            edits.push_back({set.width.at, set.width.size, whole_pixels(size->width)});
        edits.push_back({set.height.at, set.height.size,
                         size->height == place.picture_height ? std::to_string(place.rows)
                                                              : whole_pixels(rows)});
        for (const mwg_region &region : set.regions)
            place_region(packet, region, place, edits, reasons);
    }
    return edits;
}
