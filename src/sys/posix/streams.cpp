#include "sys/system.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char null_device[] = "/dev/null";

} // namespace

void set_up_standard_streams()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool is_terminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

unsigned terminal_columns(std::FILE *stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

namespace {

bool same_device(const struct stat &a, const struct stat &b)
{
    return a.st_rdev == b.st_rdev;
}

} // namespace

output_kind standard_output_kind()
{
    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) != 0)
        return output_kind::other;
    if (S_ISREG(output.st_mode))
        return output_kind::regular_file;
    if (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode))
        return output_kind::pipe;
    if (!S_ISCHR(output.st_mode))
        return output_kind::other;
    if (isatty(STDOUT_FILENO) == 1) {
        struct stat error {};
        const bool shared = isatty(STDERR_FILENO) == 1 && fstat(STDERR_FILENO, &error) == 0 &&
                            same_device(output, error);
        return shared ? output_kind::same_terminal : output_kind::other_terminal;
    }
    struct stat null {};
    if (stat(null_device, &null) == 0 && S_ISCHR(null.st_mode) && same_device(output, null))
        return output_kind::null_device;
    return output_kind::other;
}

void write_at_once(std::FILE *stream, const char *data, std::size_t size)
{
    // A poll that does not wait, rather than O_NONBLOCK on a duplicate: the
    // duplicate would share that flag with the stream's other holders, such
    // as the shell's terminal. A pipe that polls writable takes PIPE_BUF
    // bytes without waiting, more than any one line here.
    pollfd ready{fileno(stream), POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
        return;
    const ssize_t written = write(ready.fd, data, size);
    static_cast<void>(written);
}
