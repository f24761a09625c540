#include "split_image.h"

#include "atomic_save.h"
#include "codecs.h"
#include "lower_ascii.h"

#include <new>
#include <utility>
#include <vector>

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
                      const picture_metadata &metadata, work_pool &pool)
{
    try {
        // A PNG's image data compressed in as many pieces as the pool's
        // threads and the calling one.
        const png_compression compression = {
            [&pool](std::vector<job> &jobs) { run_together(pool, std::move(jobs)); },
            static_cast<unsigned>(pool.threads.size() + 1)};
        const std::string extension = lowered_extension(path);
        if (names_jpeg(extension))
            return save_atomically(
                path, [&](std::FILE *file) { return encode_jpeg(half, metadata, file); });
        if (extension == png_extension)
            return save_atomically(path, [&](std::FILE *file) {
                return encode_png(half, metadata, file, compression);
            });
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
    const std::string refusal =
        split_refusal(upright_size(picture.stored.width, picture.stored.height, how.orientation));
    if (!refusal.empty()) {
        hold_report(lines, first_path, halving_failure, refusal);
        return false;
    }
    const half_view top = top_half(picture.lock, picture.format, picture.stored, how.orientation);
    const half_view bottom =
        bottom_half(picture.lock, picture.format, picture.stored, how.orientation);

    std::string top_failure, bottom_failure;
    run_together(
        pool,
        {[&] { top_failure = save_half(top, first_path, how.top_metadata, pool); },
         [&] { bottom_failure = save_half(bottom, second_path, how.bottom_metadata, pool); }});

    if (!top_failure.empty())
        hold_report(lines, first_path, write_failure, top_failure);
    if (!bottom_failure.empty())
        hold_report(lines, second_path, write_failure, bottom_failure);
    if (!top_failure.empty() || !bottom_failure.empty())
        return false;
    hold_printf(lines, saved_message, first_path.c_str(), second_path.c_str());
    return true;
}
