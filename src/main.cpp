// halve: cuts every JPEG picture in source/ into a top and a bottom half and
// saves each half as JPEG into output/ and as PNG into output_png/.

#include "batch/halve_folder.h"
#include "batch/output_folders.h"
#include "batch/output_naming.h"
#include "bitmap/image_library.h"
#include "codec/png_image_data.h"
#include "console/progress.h"
#include "console/report.h"
#include "output/temporaries.h"
#include "sys/system.h"

#include <new>
#include <string>

namespace {

constexpr char help_option[] = "--help";
constexpr char short_help_option[] = "-h";
constexpr char version_option[] = "--version";
constexpr char version_line[] = "halve " HALVE_VERSION "\n";
constexpr char usage[] =
    "Usage: halve\n"
    "Cuts every JPEG picture in source/ into a top and a bottom half, and saves\n"
    "each half as JPEG into output/ and as PNG into output_png/. Run it in the\n"
    "folder that holds these three folders; it takes no arguments.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The manual: man halve, or in the source tree: man -l doc/halve.1\n";
constexpr char unexpected_argument[] =
    "halve takes no arguments; run it in the folder that holds source/ (see halve --help)";

constexpr char out_of_memory[] = "out of memory";

// A wrong argument ends with status 2, as for the shell's own tools, and so
// does a run that cannot even begin.
enum exit_status { exit_success = 0, exit_failure = 1, exit_fatal = 2, exit_usage = 2 };

// The tool takes no arguments but the two every tool answers. Returns the
// exit status.
exit_status answer_arguments(int count, char **arguments)
{
    const std::string first = arguments[1];
    const bool help = first == help_option || first == short_help_option;
    if (count == 2 && (help || first == version_option)) {
        // The version, then the zlib and libpng in use, which decide whose
        // deflate writes the PNG halves.
        if (help)
            print("%s", usage);
        else
            print("%s%s\n", version_line, png_compression_line().c_str());
        return close_standard_output() ? exit_success : exit_failure;
    }
    const bool known = help || first == version_option;
    report_line("unexpected argument " + quoted_name(arguments[known ? 2 : 1]) + ": " +
                unexpected_argument);
    return exit_usage;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // Keeps the lines of both streams in order when they go to one log.
        set_up_standard_streams();
        // Without the thread that removes the temporary files at a signal, a
        // run could leave them behind, so one that cannot start it does not.
        // A run interrupted then says how far it got.
        if (!set_up_signals(remove_every_temporary, say_interrupted)) {
            report_line(out_of_memory);
            return exit_fatal;
        }
        if (argc > 1)
            return answer_arguments(argc, argv);
        // Before any picture is read: a folder that cannot take the halves
        // would fail every one of them.
        // A terminal's standard error is given a summary, and a status line
        // where no line can break into it, which counts the pictures ahead.
        const bool error_is_terminal = is_terminal(stderr);
        const run_display display{status_line_drawn(error_is_terminal, standard_output_kind()),
                                  error_is_terminal};
        source_listing listing;
        const bool listed = list_source_folder(listing, display.status_line);
        const bool outputs_ready = check_output_folders({jpeg_folder, png_folder});
        if (!listed || !outputs_ready) {
            close_standard_output();
            return exit_failure;
        }
        if (const std::string failure = start_image_library(); !failure.empty()) {
            report("allegro", "cannot start", failure);
            return exit_fatal;
        }
        const bool all_done = halve_source_folder(listing, display);
        return close_standard_output() && all_done ? exit_success : exit_failure;
    } catch (const std::bad_alloc &) {
        report_line(out_of_memory);
        return exit_fatal;
    }
}
