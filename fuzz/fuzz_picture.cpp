// Feeds arbitrary bytes through the tool's per-picture path, as if they were
// the content of one file in source/: decoded by our codecs, halved, and
// both pairs of halves saved into a scratch folder, turned upright and with
// the metadata the picture carries.

#include "bitmap/image_library.h"
#include "bitmap/memory_check.h"
#include "picture/halve_picture.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

namespace {

// Pictures larger than this would only make the run slow, not find faults.
constexpr std::uint64_t largest_pixels = 4096 * 4096;

std::string start()
{
    if (!start_image_library().empty())
        std::abort();
    // Under TMPDIR, so that whoever runs the fuzzer decides where it writes.
    std::string folder = (std::filesystem::temp_directory_path() / "halve-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    return folder;
}

struct jpeg_error_jump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jump_back(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<jpeg_error_jump *>(info->err)->jump, 1);
}

void stay_quiet(j_common_ptr, int) {}

// The pixels a JPEG's header claims, as libjpeg reads it; 0 when it says
// nothing.
std::uint64_t jpeg_pixels(const std::uint8_t *data, std::size_t size)
{
    jpeg_decompress_struct info;
    jpeg_error_jump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jump_back;
    error.manager.emit_message = stay_quiet;
    std::uint64_t pixels = 0;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump) == 0) {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
            pixels = std::uint64_t{info.image_width} * info.image_height;
    }
    jpeg_destroy_decompress(&info);
    return pixels;
}

std::uint64_t png_pixels(const std::uint8_t *data, std::size_t size)
{
    // IHDR's width and height stand right after the signature and the
    // chunk's length and type.
    if (size < 24 || png_sig_cmp(data, 0, 8) != 0)
        return 0;
    const auto word = [data](std::size_t at) {
        return std::uint64_t{data[at]} << 24 | std::uint64_t{data[at + 1]} << 16 |
               std::uint64_t{data[at + 2]} << 8 | data[at + 3];
    };
    return word(16) * word(20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string folder = start();
    if (jpeg_pixels(data, size) > largest_pixels || png_pixels(data, size) > largest_pixels)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const output_names outputs{folder + "/fuzz_01.jpg", folder + "/fuzz_02.jpg",
                               folder + "/fuzz_01.png", folder + "/fuzz_02.png"};
    picture_halving halving;
    halving_outcome outcome;
    try {
        const std::vector<std::function<void()>> tasks =
            start_halving(bytes, read_picture_header(bytes), folder + "/input.jpg", "input.jpg",
                          outputs, memory_at_hand(), halving, outcome);
        if (tasks.empty())
            return 0;
        // Every half is saved on the fuzzer's thread, one after the other, so
        // a run repeats exactly.
        for (const std::function<void()> &task : tasks)
            task();
        finish_halving(halving, outcome);
    } catch (const std::bad_alloc &) {
    }
    return 0;
}
