#include "picture/picture_file.h"

namespace {

constexpr char not_ours[] = "not a JPEG or PNG picture";
constexpr char empty_file[] = "file is empty";

} // namespace

picture_header read_picture_header(const std::string &bytes)
{
    picture_header header;
    if (bytes.empty()) {
        header.refusal = empty_file;
        return header;
    }
    const file_kind *kind = kind_of(bytes);
    if (!kind || !kind->is_ours) {
        header.refusal = kind ? std::string(not_ours) + " (it is " + kind->name + ")" : not_ours;
        return header;
    }
    header.format = kind->format;
    if (header.format == picture_format::png) {
        header.memory_need = png_memory_need(bytes);
    } else {
        header.jpeg = inspect_jpeg(bytes);
        header.memory_need = header.jpeg.memory_need;
    }
    return header;
}

decoded_picture decode_picture(const std::string &bytes, const picture_header &header,
                               std::uint64_t memory_limit)
{
    if (!header.refusal.empty()) {
        decoded_picture refused;
        refused.refusal = header.refusal;
        return refused;
    }
    if (header.format == picture_format::png)
        return decode_png(bytes, memory_limit);
    return decode_jpeg(bytes, header.jpeg, memory_limit);
}
