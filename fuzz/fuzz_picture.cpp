// Feeds arbitrary bytes through the tool's per-picture path, as if they were
// the content of one file in source/: checked, decoded, halved, and both
// pairs of halves saved into a scratch folder.

#include "memory_check.h"
#include "picture_file.h"
#include "picture_header.h"
#include "split_image.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Pictures larger than this would only make the run slow, not find faults.
constexpr std::uint64_t largest_pixels = 4096 * 4096;

std::string start()
{
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit) || !al_init_image_addon())
        std::abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // Under TMPDIR, so that whoever runs the fuzzer decides where it writes.
    std::string folder = (std::filesystem::temp_directory_path() / "halve-fuzz-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    return folder;
}

bool claims_too_many_pixels(const std::string &bytes)
{
    if (bytes.size() < 12)
        return false;
    ALLEGRO_FILE *file =
        al_open_memfile(const_cast<char *>(bytes.data()), static_cast<int64_t>(bytes.size()), "r");
    const char *format = file ? al_identify_bitmap_f(file) : nullptr;
    int width = 0;
    int height = 0;
    const bool sized = read_picture_size(bytes, format ? format : ".jpg", width, height);
    if (file)
        al_fclose(file);
    return sized &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > largest_pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string folder = start();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (claims_too_many_pixels(bytes))
        return 0;
    const bitmap_ptr picture = decode_picture(bytes, folder + "/input.jpg");
    if (picture && al_get_bitmap_height(picture.get()) >= 2) {
        split_image(picture.get(), folder + "/fuzz_01.jpg", folder + "/fuzz_02.jpg");
        split_image(picture.get(), folder + "/fuzz_01.png", folder + "/fuzz_02.png");
    }
    return 0;
}
