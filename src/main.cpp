// halve: cuts every JPEG picture in source/ into a top and a bottom half and
// saves each half as JPEG into output/ and as PNG into output_png/.

#include "codecs.h"
#include "image_library.h"
#include "lower_ascii.h"
#include "picture_file.h"
#include "platform.h"
#include "report.h"
#include "source_file.h"
#include "split_image.h"
#include "upright.h"

#include <allegro5/allegro.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char jpeg_prefix[] = "output/";
constexpr char png_prefix[] = "output_png/";
constexpr char top_suffix[] = "_01";
constexpr char bottom_suffix[] = "_02";
constexpr char processing_message[] = "Processing %s\n";
constexpr char help_option[] = "--help";
constexpr char version_option[] = "--version";
constexpr char version_line[] = "halve " HALVE_VERSION "\n";
constexpr char usage[] =
    "Usage: halve\n"
    "Cuts every JPEG picture in source/ into a top and a bottom half, and saves\n"
    "each half as JPEG into output/ and as PNG into output_png/. Run it in the\n"
    "folder that holds these three folders; it takes no arguments.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man halve\n";
constexpr char unexpected_argument[] =
    "halve takes no arguments; run it in the folder that holds source/ (see halve --help)";

// A wrong argument ends with status 2, as for the shell's own tools.
enum exit_status { exit_success = 0, exit_failure = 1, exit_fatal = 2, exit_usage = 2 };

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
    for (const char *extension : jpeg_extensions)
        if (contains(name, extension))
            return true;
    return false;
}

// Which entry of source each pair of outputs this run wrote came from: a
// second write under one name costs the first picture's half. A pair is
// known by its top half's name, since the bottom half's follows from it,
// and an entry by its place in sources, which keeps a long batch small.
struct written_outputs {
    std::vector<std::string> sources;
    std::map<std::string, std::size_t> pairs;
};

// Saves one pair of halves of picture, which comes from the entry last
// added to written.sources, and notes it; a pair written before in this run
// is reported, and the later picture keeps it.
bool save_pair(ALLEGRO_BITMAP *picture, const std::string &top, const std::string &bottom,
               const halving &how, written_outputs &written)
{
    const bool saved = split_image(picture, top, bottom, how);
    const std::size_t entry = written.sources.size() - 1;
    const auto [earlier, first_time] = written.pairs.emplace(top, entry);
    if (first_time || !saved)
        return saved;
    for (const std::string *output : {&top, &bottom})
        report(*output, "overwritten",
               "already written in this run from " + shown_name(written.sources[earlier->second]));
    earlier->second = entry;
    return false;
}

// One pass: decode the picture, name the halves after base and write them
// as JPEG with the pass's extension and as PNG.
bool halve_picture(const std::string &bytes, const std::string &path, const std::string &name,
                   const std::string &extension, written_outputs &written)
{
    const bitmap_ptr picture = decode_picture(bytes, path);
    const picture_metadata metadata = take_loaded_metadata();
    std::vector<std::string> reasons = take_metadata_reasons();
    if (!picture)
        return false;
    print(processing_message, name.c_str());
    const picture_size shown =
        upright_size(al_get_bitmap_width(picture.get()), al_get_bitmap_height(picture.get()),
                     metadata.orientation);
    if (shown.height < 2) {
        report(path, "cannot halve", "picture is less than 2 pixels tall");
        return false;
    }
    const halving how{metadata.orientation,
                      metadata_for_half(metadata, shown.width, shown.height / 2, reasons)};
    for (const std::string &reason : reasons)
        report(path, "metadata", reason);

    const std::string base = name.substr(0, name.size() - extension.size());
    const bool jpeg_saved = save_pair(picture.get(), jpeg_prefix + base + top_suffix + extension,
                                      jpeg_prefix + base + bottom_suffix + extension, how, written);
    const bool png_saved =
        save_pair(picture.get(), png_prefix + base + top_suffix + png_extension,
                  png_prefix + base + bottom_suffix + png_extension, how, written);
    return jpeg_saved && png_saved;
}

// Handles one entry of source named like a picture: listed is its name as
// the folder lists it, name the same lowered. The file is read under its
// listed name, once for both passes, while the messages and outputs use the
// lowered one. Returns false when something went wrong that the user must
// hear of.
bool process_entry(const std::string &listed, const std::string &name, written_outputs &written)
{
    const std::string path = source_prefix + listed;
    std::string bytes;
    const source_read read = read_source_file(path, bytes);
    if (read != source_read::done)
        return read == source_read::folder;
    written.sources.push_back(path);

    bool all_done = true;
    for (const char *extension : jpeg_extensions)
        if (contains(name, extension))
            all_done = halve_picture(bytes, path, name, extension, written) && all_done;
    return all_done;
}

// Hands each entry of listing on; no failure of one entry, not even of an
// allocation, stops the others. Returns whether all went well.
bool process_listing(fs::directory_iterator &listing)
{
    bool all_done = true;
    bool any_picture = false;
    written_outputs written;
    std::error_code error;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        const std::string listed = to_text(listing->path());
        if (listed.empty()) {
            report(source_folder, "skipped an entry", "its name is not valid Unicode");
            all_done = false;
            continue;
        }
        try {
            const std::string name = lower_ascii(listed);
            if (!is_selected(name))
                continue;
            any_picture = true;
            all_done = process_entry(listed, name, written) && all_done;
        } catch (const std::bad_alloc &) {
            report(source_prefix + listed, "skipped", "out of memory");
            all_done = false;
        }
    }
    if (error) {
        report(source_folder, "cannot list", describe(error));
        return false;
    }
    if (!any_picture)
        report(source_folder, "nothing to do", "no picture names in it");
    return all_done;
}

// The tool takes no arguments but the two every tool answers. Returns the
// exit status.
exit_status answer_arguments(int count, char **arguments)
{
    const std::string first = arguments[1];
    if (count == 2 && (first == help_option || first == version_option)) {
        print("%s", first == help_option ? usage : version_line);
        return close_standard_output() ? exit_success : exit_failure;
    }
    const bool known = first == help_option || first == version_option;
    report_line("unexpected argument " + quoted_name(arguments[known ? 2 : 1]) + ": " +
                unexpected_argument);
    return exit_usage;
}

} // namespace

int main(int argc, char **argv)
{
    // Keeps the lines of both streams in order when they go to one log.
    set_up_standard_streams();
    set_up_signals();
    if (argc > 1)
        return answer_arguments(argc, argv);
    if (const std::string failure = start_image_library(); !failure.empty()) {
        report("allegro", "cannot start", failure);
        return exit_fatal;
    }

    std::error_code error;
    fs::directory_iterator listing(source_folder, error);
    exit_status status = exit_success;
    if (error) {
        report(source_folder, "cannot list",
               error == std::errc::no_such_file_or_directory ? "no such folder" : describe(error));
        status = exit_failure;
    } else if (!process_listing(listing)) {
        status = exit_failure;
    }
    if (!close_standard_output())
        status = exit_failure;
    return status;
}
