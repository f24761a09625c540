#ifndef HALVE_TESTS_EXIF_BUILDER_H
#define HALVE_TESTS_EXIF_BUILDER_H

// Builds EXIF blocks with libexif, as cameras write them, and reads entries
// back, for the tests of what the halves keep.

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

struct exif_deleter {
    void operator()(ExifData *data) const
    {
        exif_data_unref(data);
    }
};
using exif_ptr = std::unique_ptr<ExifData, exif_deleter>;

inline ExifEntry *add_entry(ExifData *data, ExifIfd ifd, ExifTag tag, ExifFormat format,
                            unsigned components)
{
    ExifEntry *entry = exif_entry_new();
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    entry->size = exif_format_get_size(format) * components;
    entry->data = static_cast<unsigned char *>(std::calloc(1, entry->size));
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
    return entry;
}

inline void add_text(ExifData *data, ExifIfd ifd, ExifTag tag, const std::string &text)
{
    ExifEntry *entry = add_entry(data, ifd, tag, EXIF_FORMAT_ASCII, unsigned(text.size() + 1));
    std::memcpy(entry->data, text.c_str(), text.size() + 1);
}

inline void add_short(ExifData *data, ExifIfd ifd, ExifTag tag, ExifShort value)
{
    exif_set_short(add_entry(data, ifd, tag, EXIF_FORMAT_SHORT, 1)->data,
                   exif_data_get_byte_order(data), value);
}

inline void add_rational(ExifData *data, ExifIfd ifd, ExifTag tag, ExifLong numerator,
                         ExifLong denominator)
{
    exif_set_rational(add_entry(data, ifd, tag, EXIF_FORMAT_RATIONAL, 1)->data,
                      exif_data_get_byte_order(data), {numerator, denominator});
}

// The block from its TIFF header on, without the "Exif\0\0" that libexif
// puts before it.
inline std::string saved(ExifData *data)
{
    unsigned char *bytes = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &bytes, &size);
    const std::string block(reinterpret_cast<const char *>(bytes) + 6, size - 6);
    std::free(bytes);
    return block;
}

inline exif_ptr new_exif(ExifByteOrder order)
{
    exif_ptr data(exif_data_new());
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data.get(), order);
    return data;
}

// An ASCII entry's text, or "(none)".
inline std::string exif_text(ExifData *data, ExifIfd ifd, ExifTag tag)
{
    const ExifEntry *entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || entry->size == 0)
        return "(none)";
    return std::string(reinterpret_cast<const char *>(entry->data), entry->size - 1);
}

// A SHORT or LONG entry's value; -1 when missing, -2 in another format.
inline long exif_number(ExifData *data, ExifIfd ifd, ExifTag tag)
{
    const ExifEntry *entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry)
        return -1;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    if (entry->format == EXIF_FORMAT_SHORT)
        return exif_get_short(entry->data, order);
    if (entry->format == EXIF_FORMAT_LONG)
        return long(exif_get_long(entry->data, order));
    return -2;
}

#endif
