// halve: cuts every JPEG picture in source/ into a top and a bottom half and
// saves each half as JPEG into output/ and as PNG into output_png/.

#include "batch/listing.h"
#include "console/report.h"
#include "picture/image_library.h"
#include "sys/platform.h"

#include <new>
#include <string>

namespace {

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

constexpr char out_of_memory[] = "out of memory";

// A wrong argument ends with status 2, as for the shell's own tools, and so
// does a run that cannot even begin.
enum exit_status { exit_success = 0, exit_failure = 1, exit_fatal = 2, exit_usage = 2 };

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
    try {
        // Keeps the lines of both streams in order when they go to one log.
        set_up_standard_streams();
        set_up_signals();
        if (argc > 1)
            return answer_arguments(argc, argv);
        if (const std::string failure = start_image_library(); !failure.empty()) {
            report("allegro", "cannot start", failure);
            return exit_fatal;
        }
        const bool all_done = halve_source_folder();
        return close_standard_output() && all_done ? exit_success : exit_failure;
    } catch (const std::bad_alloc &) {
        report_line(out_of_memory);
        return exit_fatal;
    }
}
