#include "metadata.h"

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char icc_marker_name[] = "ICC_PROFILE"; // and its terminating zero
constexpr std::size_t icc_marker_header = sizeof icc_marker_name + 2;
constexpr std::size_t icc_most_segments = 255;
constexpr std::size_t icc_header_bytes = 128;

constexpr char exif_marker_name[] = "Exif\0"; // and its terminating zero
constexpr std::size_t exif_marker_header = sizeof exif_marker_name;
// A JPEG segment holds 65535 bytes, two of them its length.
constexpr std::size_t most_app1_payload = 65533;

constexpr char icc_incomplete[] = "colour profile incomplete, not copied";
constexpr char icc_damaged[] = "colour profile damaged, not copied";
constexpr char icc_too_large[] = "colour profile too large, not copied";
constexpr char icc_for_cmyk[] = "colour profile for CMYK pictures, not copied";
constexpr char icc_for_grey[] = "colour profile for grey pictures, not copied";
constexpr char icc_not_rgb[] = "colour profile not for RGB pictures, not copied";
constexpr char icc_not_for_pictures[] = "colour profile not for a picture, not copied";
constexpr char exif_damaged[] = "EXIF damaged, not copied";
constexpr char exif_too_large[] = "EXIF too large, not copied";
constexpr char exif_no_memory[] = "EXIF too large for the memory available, not copied";
constexpr char maker_note_damaged[] = "EXIF maker note damaged, not copied";

constexpr double metres_per_inch = 0.0254;

bool turns_a_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

bool starts_with(const std::string &text, const char *prefix, std::size_t length)
{
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

std::uint32_t big_endian_32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A ratio brought into 1..most, keeping its proportion as well as integers
// can.
std::pair<long, long> scaled_ratio(double x, double y, double most)
{
    const double scale = std::max({x, y, most}) / most;
    return {std::clamp(std::lround(x / scale), 1L, static_cast<long>(most)),
            std::clamp(std::lround(y / scale), 1L, static_cast<long>(most))};
}

struct exif_deleter {
    void operator()(ExifData *data) const
    {
        exif_data_unref(data);
    }
};
using exif_ptr = std::unique_ptr<ExifData, exif_deleter>;

// What libexif said while it read a block. It never refuses a block: it
// logs what it found wrong, skips that part and goes on, so the log is how
// damage is known.
struct exif_reading {
    bool damaged = false;
    bool maker_note_damaged = false;
    bool out_of_memory = false;
    unsigned entries_met = 0;
    unsigned entries_repeated = 0;
};

bool has_prefix(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Some damage libexif logs only as a debugging note: an IFD cut short, an
// IFD reached twice (a loop). An entry whose data lies outside the block is
// dropped with a note, which the count of entries met shows.
void note_exif_log(ExifLog *, ExifLogCode code, const char *domain, const char *format, va_list,
                   void *data)
{
    exif_reading &reading = *static_cast<exif_reading *>(data);
    const bool in_maker_note = has_prefix(domain, "ExifMnote");
    switch (code) {
    case EXIF_LOG_CODE_CORRUPT_DATA:
        (in_maker_note ? reading.maker_note_damaged : reading.damaged) = true;
        break;
    case EXIF_LOG_CODE_NO_MEMORY:
        reading.out_of_memory = true;
        break;
    case EXIF_LOG_CODE_DEBUG:
        if (in_maker_note)
            break;
        if (has_prefix(format, "Loading entry"))
            ++reading.entries_met;
        else if (has_prefix(format, "An attempt has been made to add"))
            ++reading.entries_repeated;
        else if (has_prefix(format, "Short data") || has_prefix(format, "Recursive entry") ||
                 has_prefix(format, "Attempt to load IFD"))
            reading.damaged = true;
        break;
    default:
        break;
    }
}

unsigned entries_kept(ExifData *data)
{
    unsigned count = 0;
    for (ExifContent *content : data->ifd)
        count += content->count;
    return count;
}

// Reads exif with libexif, which keeps every entry as it stands: it is told
// neither to drop tags it does not know nor to add or mend any. Empty when
// libexif has no memory for it.
exif_ptr read_exif(const std::string &exif, exif_reading &reading)
{
    exif_ptr data(exif_data_new());
    if (!data) {
        reading.out_of_memory = true;
        return data;
    }
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    ExifLog *log = exif_log_new();
    if (!log) {
        reading.out_of_memory = true;
        return exif_ptr();
    }
    exif_log_set_func(log, note_exif_log, &reading);
    exif_data_log(data.get(), log);
    exif_log_unref(log);

    // libexif finds the block after the header an APP1 payload starts with.
    const std::string payload = app1_for_exif(exif);
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char *>(payload.data()),
                        static_cast<unsigned>(payload.size()));
    if (entries_kept(data.get()) + reading.entries_repeated < reading.entries_met)
        reading.damaged = true;
    return data;
}

ExifEntry *entry_in(ExifData *data, ExifIfd ifd, ExifTag tag)
{
    return exif_content_get_entry(data->ifd[ifd], tag);
}

bool holds_one(const ExifEntry *entry, ExifFormat format)
{
    return entry && entry->format == format && entry->components >= 1 && entry->data &&
           entry->size >= exif_format_get_size(format);
}

std::optional<double> rational_in(ExifData *data, ExifTag tag)
{
    const ExifEntry *entry = entry_in(data, EXIF_IFD_0, tag);
    if (!holds_one(entry, EXIF_FORMAT_RATIONAL))
        return std::nullopt;
    const ExifRational value = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    if (value.numerator == 0 || value.denominator == 0)
        return std::nullopt;
    return static_cast<double>(value.numerator) / value.denominator;
}

// Sets a count such as a pixel dimension, kept as a SHORT when it was one
// and the value fits, or else made a LONG.
bool set_count(ExifData *data, ExifEntry *entry, unsigned value)
{
    const ExifByteOrder order = exif_data_get_byte_order(data);
    if (entry->format == EXIF_FORMAT_SHORT && entry->components == 1 && entry->size >= 2 &&
        value <= 0xFFFF) {
        exif_set_short(entry->data, order, static_cast<ExifShort>(value));
        return true;
    }
    // libexif's default allocator, which the block was read with, is the C
    // library's.
    auto *bytes = static_cast<unsigned char *>(std::calloc(1, 4));
    if (!bytes)
        return false;
    std::free(entry->data);
    entry->data = bytes;
    entry->size = 4;
    entry->format = EXIF_FORMAT_LONG;
    entry->components = 1;
    exif_set_long(entry->data, order, value);
    return true;
}

// Sets the count where the block has the entry, or where it has the IFD
// that should hold it.
bool set_count_in(ExifData *data, ExifIfd ifd, ExifTag tag, unsigned value, bool add)
{
    ExifEntry *entry = entry_in(data, ifd, tag);
    if (!entry) {
        if (!add || data->ifd[ifd]->count == 0)
            return true;
        entry = exif_entry_new();
        if (!entry)
            return false;
        entry->tag = tag;
        exif_content_add_entry(data->ifd[ifd], entry);
        exif_entry_unref(entry);
        if (entry_in(data, ifd, tag) != entry)
            return false;
    }
    return set_count(data, entry, value);
}

void drop_thumbnail(ExifData *data)
{
    ExifContent *thumbnail_ifd = data->ifd[EXIF_IFD_1];
    while (thumbnail_ifd->count)
        exif_content_remove_entry(thumbnail_ifd, thumbnail_ifd->entries[0]);
    std::free(data->data);
    data->data = nullptr;
    data->size = 0;
}

void remove_entry(ExifData *data, ExifIfd ifd, ExifTag tag)
{
    if (ExifEntry *entry = entry_in(data, ifd, tag))
        exif_content_remove_entry(data->ifd[ifd], entry);
}

void set_upright(ExifData *data)
{
    ExifEntry *entry = entry_in(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
    if (holds_one(entry, EXIF_FORMAT_SHORT))
        exif_set_short(entry->data, exif_data_get_byte_order(data), 1);
    else
        remove_entry(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
}

void swap_resolutions(ExifData *data)
{
    ExifEntry *across = entry_in(data, EXIF_IFD_0, EXIF_TAG_X_RESOLUTION);
    ExifEntry *down = entry_in(data, EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION);
    if (across && down)
        std::swap(across->tag, down->tag);
}

std::string saved_exif(ExifData *data, const exif_reading &reading, std::string &reason)
{
    unsigned char *bytes = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &bytes, &size);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owner(bytes, &std::free);
    if (!bytes || size <= exif_marker_header || reading.out_of_memory) {
        reason = exif_no_memory;
        return std::string();
    }
    if (size > most_app1_payload) {
        reason = exif_too_large;
        return std::string();
    }
    return std::string(reinterpret_cast<const char *>(bytes) + exif_marker_header,
                       size - exif_marker_header);
}

} // namespace

bool carries_resolution(const picture_resolution &resolution)
{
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
    default:
        return {resolution_unit::none, double(density.x), double(density.y)};
    }
}

jfif_density jfif_density_for(const picture_resolution &resolution)
{
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const auto [x, y] = scaled_ratio(resolution.x, resolution.y, 65535);
    if (resolution.unit == resolution_unit::none)
        return {0, int(x), int(y)};
    // A density is a number of pixels, so a unit keeps its values unscaled.
    const long most = 65535;
    return {resolution.unit == resolution_unit::inch ? 1 : 2,
            int(std::clamp(std::lround(resolution.x), 1L, most)),
            int(std::clamp(std::lround(resolution.y), 1L, most))};
}

picture_resolution resolution_from_png(const png_physical &physical)
{
    if (physical.x < 1 || physical.y < 1)
        return {};
    if (physical.unit == 1)
        return {resolution_unit::inch, physical.x * metres_per_inch, physical.y * metres_per_inch};
    return {resolution_unit::none, double(physical.x), double(physical.y)};
}

png_physical png_physical_for(const picture_resolution &resolution)
{
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const double most = 2147483647.0; // PNG's largest four-byte value
    if (resolution.unit == resolution_unit::none) {
        const auto [x, y] = scaled_ratio(resolution.x, resolution.y, most);
        return {0, std::uint32_t(x), std::uint32_t(y)};
    }
    const double per_metre = resolution.unit == resolution_unit::inch ? 1 / metres_per_inch : 100.0;
    auto in_range = [most](double value) {
        return std::uint32_t(std::clamp(std::round(value), 1.0, most));
    };
    return {1, in_range(resolution.x * per_metre), in_range(resolution.y * per_metre)};
}

std::string assemble_icc_profile(const std::vector<std::string> &app2_payloads, std::string &reason)
{
    reason.clear();
    std::vector<const std::string *> parts;
    std::size_t count = 0;
    for (const std::string &payload : app2_payloads) {
        if (!starts_with(payload, icc_marker_name, sizeof icc_marker_name))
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
        if (total != count || number < 1 || number > count || parts[number - 1]) {
            reason = icc_damaged;
            return std::string();
        }
        parts[number - 1] = &payload;
    }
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
    const std::size_t count = (profile.size() + icc_bytes_per_segment - 1) / icc_bytes_per_segment;
    if (count == 0 || count > icc_most_segments)
        return {};
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < count; ++i) {
        std::string segment(icc_marker_name, sizeof icc_marker_name);
        segment += static_cast<char>(i + 1);
        segment += static_cast<char>(count);
        segment.append(profile, i * icc_bytes_per_segment, icc_bytes_per_segment);
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::string icc_profile_refusal(const std::string &profile)
{
    // A JPEG carries at most 255 segments of a profile, and the halves all
    // carry the same one.
    if (profile.size() > icc_most_segments * icc_bytes_per_segment)
        return icc_too_large;
    if (profile.size() < icc_header_bytes || big_endian_32(profile, 0) != profile.size() ||
        profile.compare(36, 4, "acsp") != 0)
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

std::string exif_from_app1(const std::string &payload)
{
    if (!starts_with(payload, exif_marker_name, exif_marker_header))
        return std::string();
    return payload.substr(exif_marker_header);
}

std::string app1_for_exif(const std::string &exif)
{
    return std::string(exif_marker_name, exif_marker_header) + exif;
}

int exif_orientation(const std::string &exif)
{
    exif_reading reading;
    const exif_ptr data = read_exif(exif, reading);
    if (!data)
        return 1;
    const ExifEntry *entry = entry_in(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION);
    if (!holds_one(entry, EXIF_FORMAT_SHORT))
        return 1;
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::optional<picture_resolution> exif_resolution(const std::string &exif)
{
    exif_reading reading;
    const exif_ptr data = read_exif(exif, reading);
    if (!data)
        return std::nullopt;
    const std::optional<double> x = rational_in(data.get(), EXIF_TAG_X_RESOLUTION);
    const std::optional<double> y = rational_in(data.get(), EXIF_TAG_Y_RESOLUTION);
    if (!x || !y)
        return std::nullopt;
    // EXIF takes inches when the unit is not given.
    resolution_unit unit = resolution_unit::inch;
    const ExifEntry *entry = entry_in(data.get(), EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT);
    if (holds_one(entry, EXIF_FORMAT_SHORT)) {
        switch (exif_get_short(entry->data, exif_data_get_byte_order(data.get()))) {
        case 1:
            unit = resolution_unit::none;
            break;
        case 3:
            unit = resolution_unit::centimetre;
            break;
        default:
            break;
        }
    }
    return picture_resolution{unit, *x, *y};
}

std::string exif_for_half(const std::string &exif, int orientation, int width, int height,
                          std::string &reason)
{
    reason.clear();
    // libexif reads no further than a JPEG segment holds.
    if (exif.size() > most_app1_payload - exif_marker_header) {
        reason = exif_too_large;
        return std::string();
    }
    exif_reading reading;
    const exif_ptr data = read_exif(exif, reading);
    if (reading.out_of_memory || !data) {
        reason = exif_no_memory;
        return std::string();
    }
    if (reading.damaged || entries_kept(data.get()) == 0) {
        reason = exif_damaged;
        return std::string();
    }
    if (reading.maker_note_damaged) {
        remove_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE);
        reason = maker_note_damaged;
    }

    drop_thumbnail(data.get());
    set_upright(data.get());
    if (turns_a_quarter(orientation))
        swap_resolutions(data.get());
    const auto across = static_cast<unsigned>(width);
    const auto down = static_cast<unsigned>(height);
    if (!set_count_in(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, across, true) ||
        !set_count_in(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, down, true) ||
        !set_count_in(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, across, false) ||
        !set_count_in(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, down, false)) {
        reason = exif_no_memory;
        return std::string();
    }
    // A block left with nothing in it is not worth a segment.
    if (entries_kept(data.get()) == 0)
        return std::string();
    return saved_exif(data.get(), reading, reason);
}

namespace {

// A profile that does not fit the halves is left out with its reason.
std::string kept_profile(std::string profile, std::vector<std::string> &reasons)
{
    if (profile.empty())
        return profile;
    const std::string refusal = icc_profile_refusal(profile);
    if (refusal.empty())
        return profile;
    reasons.push_back(refusal);
    return std::string();
}

// The orientation and the resolution come from the EXIF block, unless the
// format's own header gives a resolution with a unit.
void take_from_exif(picture_metadata &metadata, const picture_resolution &own)
{
    metadata.orientation = exif_orientation(metadata.exif);
    metadata.resolution = choose_resolution(
        own, metadata.exif.empty() ? std::nullopt : exif_resolution(metadata.exif));
}

} // namespace

picture_metadata jpeg_metadata(const std::vector<std::string> &app1_payloads,
                               const std::vector<std::string> &app2_payloads,
                               const std::optional<jfif_density> &jfif,
                               std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    std::string reason;
    std::string profile = assemble_icc_profile(app2_payloads, reason);
    if (!reason.empty())
        reasons.push_back(reason);
    metadata.icc_profile = kept_profile(std::move(profile), reasons);
    for (const std::string &payload : app1_payloads) {
        metadata.exif = exif_from_app1(payload);
        if (!metadata.exif.empty())
            break;
    }
    take_from_exif(metadata, jfif ? resolution_from_jfif(*jfif) : picture_resolution());
    return metadata;
}

picture_metadata png_metadata(const std::string &icc_profile, const std::string &exif,
                              const std::optional<png_physical> &physical,
                              std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    metadata.icc_profile = kept_profile(icc_profile, reasons);
    metadata.exif = exif;
    take_from_exif(metadata, physical ? resolution_from_png(*physical) : picture_resolution());
    return metadata;
}

picture_metadata metadata_for_half(const picture_metadata &metadata, int width, int height,
                                   std::vector<std::string> &reasons)
{
    picture_metadata half;
    half.icc_profile = metadata.icc_profile;
    if (!metadata.exif.empty()) {
        std::string reason;
        half.exif = exif_for_half(metadata.exif, metadata.orientation, width, height, reason);
        if (!reason.empty())
            reasons.push_back(reason);
    }
    half.resolution = upright_resolution(metadata.resolution, metadata.orientation);
    return half;
}
