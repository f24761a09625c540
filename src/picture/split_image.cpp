#include "picture/split_image.h"

#include "batch/lower_ascii.h"
#include "codec/codecs.h"
#include "output/atomic_save.h"

#include <new>

namespace {

constexpr char splitting_message[] = "Splitting...\n";
constexpr char saved_message[] = "Saved splits %s and %s\n";
constexpr char write_failure[] = "cannot write";
constexpr char no_encoder[] = "no encoder for its extension";
constexpr char out_of_memory[] = "out of memory";
constexpr char halving_failure[] = "cannot halve";
constexpr char too_short[] = "picture is less than 2 pixels tall";

bool names_jpeg(const std::string &extension)
{
    for (const char *jpeg : jpeg_extensions)
        if (extension == jpeg)
            return true;
    return false;
}

// Encodes half in the format path's extension names and saves it there;
// "" or why it could not be written.
std::string save_half(const half_view &half, const std::string &path,
                      const picture_metadata &metadata)
{
    try {
        const std::string extension = lowered_extension(path);
        if (names_jpeg(extension))
            return save_atomically(
                path, [&](std::FILE *file) { return encode_jpeg(half, metadata, file); });
        if (extension == png_extension)
            return save_atomically(
                path, [&](std::FILE *file) { return encode_png(half, metadata, file); });
        return no_encoder;
    } catch (const std::bad_alloc &) {
        return out_of_memory;
    }
}

} // namespace

std::string split_refusal(picture_size shown)
{
    return shown.height < 2 ? too_short : "";
}

bool split_image(const picture_rows &picture, std::string first_path, std::string second_path,
                 const halving &how, work_pool &pool, held_lines &lines)
{
    hold_printf(lines, splitting_message);
    const picture_size shown = shown_size(picture.stored, how.orientation);
    const std::string refusal = split_refusal(shown);
    if (!refusal.empty()) {
        hold_report(lines, first_path, halving_failure, refusal);
        return false;
    }
    const half_view top{picture.lock, picture.format, how.orientation,
                        top_place(shown.width, shown.height)};
    const half_view bottom{picture.lock, picture.format, how.orientation,
                           bottom_place(shown.width, shown.height)};

    std::string top_failure, bottom_failure;
    run_together(pool,
                 {[&] { top_failure = save_half(top, first_path, how.top_metadata); },
                  [&] { bottom_failure = save_half(bottom, second_path, how.bottom_metadata); }});

    if (!top_failure.empty())
        hold_report(lines, first_path, write_failure, top_failure);
    if (!bottom_failure.empty())
        hold_report(lines, second_path, write_failure, bottom_failure);
    if (!top_failure.empty() || !bottom_failure.empty())
        return false;
    hold_printf(lines, saved_message, first_path.c_str(), second_path.c_str());
    return true;
}
