// halve: cuts every JPEG picture in source/ into a top and a bottom half and
// saves each half as JPEG into output/ and as PNG into output_png/.

#include "lower_ascii.h"
#include "picture_file.h"
#include "platform.h"
#include "report.h"
#include "split_image.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char jpeg_prefix[] = "output/";
constexpr char png_prefix[] = "output_png/";
constexpr char top_suffix[] = "_01";
constexpr char bottom_suffix[] = "_02";
constexpr char png_extension[] = ".png";
// The passes, in order; each one's text is also its JPEG outputs' extension.
constexpr const char *picture_extensions[] = {".jpg", ".jpeg"};
constexpr char processing_message[] = "Processing %s\n";

enum exit_status { exit_success = 0, exit_failure = 1, exit_fatal = 2 };

bool start_library()
{
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit)) {
        report("allegro", "cannot start", "the library refused to start");
        return false;
    }
    if (!al_init_image_addon()) {
        report("allegro", "cannot start", "the image add-on refused to start");
        return false;
    }
    // There is no display, so every bitmap lives in memory.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return true;
}

// The entry's name as text, or "" for a name that has none: on Windows, a
// name that is not valid UTF-16.
std::string to_text(const fs::path &entry)
{
    try {
        return text_of(entry.filename());
    } catch (const fs::filesystem_error &) {
        return "";
    }
}

bool contains(const std::string &name, const char *text)
{
    return name.find(text) != std::string::npos;
}

bool is_selected(const std::string &name)
{
    for (const char *extension : picture_extensions)
        if (contains(name, extension))
            return true;
    return false;
}

// Why an entry that is neither a regular file nor a folder is not opened:
// a FIFO or a device named like a picture could stall the run.
std::string refusal_reason(const std::string &path, const fs::file_status &status)
{
    if (status.type() != fs::file_type::not_found)
        return "not a regular file";
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path_of(path), error)) ? "broken link"
                                                                    : "no such file";
}

// One pass: load the picture, name the halves after base and write them as
// JPEG with the pass's extension and as PNG.
bool halve_picture(const std::string &path, const std::string &name, const std::string &extension)
{
    const bitmap_ptr picture = load_picture(path);
    if (!picture)
        return false;
    std::printf(processing_message, name.c_str());
    if (al_get_bitmap_height(picture.get()) < 2) {
        report(path, "cannot halve", "picture is less than 2 pixels tall");
        return false;
    }

    const std::string base = name.substr(0, name.size() - extension.size());
    const bool jpeg_saved = split_image(picture.get(), jpeg_prefix + base + top_suffix + extension,
                                        jpeg_prefix + base + bottom_suffix + extension);
    const bool png_saved =
        split_image(picture.get(), png_prefix + base + top_suffix + png_extension,
                    png_prefix + base + bottom_suffix + png_extension);
    return jpeg_saved && png_saved;
}

// Handles one entry of source: listed is its name as the folder lists it,
// name the same lowered. The picture is opened under its listed name, while
// the messages and outputs use the lowered one. Returns false when something
// went wrong that the user must hear of.
bool process_entry(const std::string &listed, const std::string &name)
{
    if (!is_selected(name))
        return true;
    const std::string path = source_prefix + listed;
    std::error_code error;
    const fs::file_status status = fs::status(path_of(path), error);
    if (fs::is_directory(status))
        return true;
    if (!fs::is_regular_file(status)) {
        report(path, "skipped", refusal_reason(path, status));
        return false;
    }

    bool all_done = true;
    for (const char *extension : picture_extensions)
        if (contains(name, extension))
            all_done = halve_picture(path, name, extension) && all_done;
    return all_done;
}

// A missing source folder means there is nothing to do; any other failure
// to list it is an error.
exit_status report_unlistable(const std::error_code &error)
{
    if (error == std::errc::no_such_file_or_directory) {
        report(source_folder, "nothing to do", "no such folder");
        return exit_success;
    }
    report(source_folder, "cannot list", describe(error));
    return exit_failure;
}

} // namespace

int main()
{
    // Keeps our lines in order with the library's own warnings on stderr
    // when both go to one log.
    set_up_standard_streams();
    if (!start_library())
        return exit_fatal;

    std::error_code error;
    fs::directory_iterator listing(source_folder, error);
    if (error)
        return report_unlistable(error);

    exit_status status = exit_success;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        const std::string listed = to_text(listing->path());
        if (listed.empty()) {
            report(source_folder, "skipped an entry", "its name is not valid Unicode");
            status = exit_failure;
        } else if (!process_entry(listed, lower_ascii(listed)))
            status = exit_failure;
    }
    if (error) {
        report(source_folder, "cannot list", describe(error));
        status = exit_failure;
    }
    return status;
}
