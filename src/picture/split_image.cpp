#include "picture/split_image.h"

#include "codec/codecs.h"
#include "deflate/png_idat.h"
#include "output/atomic_save.h"

#include <new>

namespace {

constexpr char splitting_message[] = "Splitting...\n";
constexpr char saved_message[] = "Saved splits %s and %s\n";
constexpr char write_failure[] = "cannot write";
constexpr char out_of_memory[] = "out of memory";
constexpr char too_short[] = "picture is less than 2 pixels tall";
// Below this much image data a PNG half is written as fast by libpng's own
// zlib, which holds a few hundred kilobytes where our deflate holds the
// half's rows and their parse.
constexpr std::uint64_t least_own_deflate_bytes = 256 * 1024;

// Encodes the half in its format and saves it at its path; "" or why it
// could not be written.
std::string save_half(const half_save &save)
{
    try {
        const half_view &half = save.half;
        const picture_metadata &metadata = *save.metadata;
        if (save.format == picture_format::png && save.compression)
            return save_atomically(save.path, [&](std::FILE *file) {
                return encode_png(half, metadata, file, *save.compression);
            });
        if (save.format == picture_format::png)
            return save_atomically(
                save.path, [&](std::FILE *file) { return encode_png(half, metadata, file); });
        return save_atomically(save.path,
                               [&](std::FILE *file) { return encode_jpeg(half, metadata, file); });
    } catch (const std::bad_alloc &) {
        return out_of_memory;
    }
}

} // namespace

std::string split_refusal(picture_size shown)
{
    return shown.height < 2 ? too_short : "";
}

std::vector<std::function<void()>> split_image(const picture_rows &picture, std::string first_path,
                                               std::string second_path, picture_format format,
                                               const halving &how, pair_save &pair,
                                               held_lines &lines,
                                               const png_compression *compression)
{
    const picture_size shown = shown_size(picture.stored, how.orientation);
    const auto half_at = [&picture, &how](const half_place &place) {
        return half_view{picture.lock, picture.format, how.orientation, place};
    };
    pair.top = {std::move(first_path), format,  half_at(top_place(shown.width, shown.height)),
                &how.top_metadata,     nullptr, ""};
    pair.bottom = {
        std::move(second_path), format,  half_at(bottom_place(shown.width, shown.height)),
        &how.bottom_metadata,   nullptr, ""};
    std::vector<std::function<void()>> tasks;
    tasks.reserve(2);
    const std::uint64_t png_rows_bytes =
        (std::uint64_t{4} * static_cast<std::uint64_t>(shown.width) + 1) *
        static_cast<std::uint64_t>(shown.height / 2);
    if (format == picture_format::png && compression && png_rows_bytes >= least_own_deflate_bytes)
        pair.top.compression = pair.bottom.compression = compression;
    // The two halves go at once; our deflate runs each one's pieces on the
    // pool beside the other's.
    for (half_save *save : {&pair.top, &pair.bottom})
        tasks.emplace_back([save] { save->failure = save_half(*save); });
    hold_printf(lines, splitting_message);
    return tasks;
}

bool report_pair(const pair_save &pair, held_lines &lines)
{
    for (const half_save *save : {&pair.top, &pair.bottom})
        if (!save->failure.empty())
            hold_report(lines, save->path, write_failure, save->failure);
    if (!pair.top.failure.empty() || !pair.bottom.failure.empty())
        return false;
    hold_printf(lines, saved_message, printed_name(pair.top.path).c_str(),
                printed_name(pair.bottom.path).c_str());
    return true;
}
