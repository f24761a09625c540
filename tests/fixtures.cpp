/*
 * Helps tests make pictures, run a separate program on them and examine what comes back. Pictures
 * are plain grids of colour values that pass through Allegro bitmaps on their way to and from
 * files, so start_allegro has to run before the bitmap helpers. A run goes through start_halve,
 * which launches the program with its output sent to files in a capture folder, and finish_halve,
 * which waits, then reads those files back along with the exit status and peak memory. Both have a
 * Windows and a POSIX form behind the same signatures. working_folder_test ties this together with
 * a scratch folder that goes away with the test.
 */
#include "fixtures.h"

#include "bitmap/upright.h"
#include "codec/codecs.h"

#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>

#include <map>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

void start_allegro()
{
    if (al_is_system_installed())
        return;
    // Handing over std::atexit has the library shut itself down when the process exits.
    ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, std::atexit));
    ASSERT_TRUE(al_init_image_addon());
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
}

picture row_pattern(int width, int height, bool with_alpha)
{
    picture pixels(height, std::vector<rgba>(width));
    // At height 10 the last row has y = 9: red is 226, partial alpha 210 and green 221 + 3x, which
    // stays within a byte up to x = 11 (254). Blue, 240 - 20x, is 20 there. Wider pictures at that
    // height leave the byte range.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y][x] = {10 + 24 * y, 5 + 24 * y + 3 * x, 240 - 20 * x,
                            with_alpha ? 30 + 20 * y : 255};
    return pixels;
}

picture noise_pattern(int width, int height)
{
    picture pixels(height, std::vector<rgba>(width));
    unsigned state = 12345;
    // A linear congruential step. The unsigned state wraps modulo 2^32 by definition, and the
    // fixed seed gives the same pixels on every run. The result is taken from bits 16 to 23
    // because the low bits of such a generator repeat with short periods.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0xFF);
    };
    // The calls to next() stand in a braced list, which C++ evaluates left to right, so red, green
    // and blue take their values in a fixed order.
    for (auto &row : pixels)
        for (rgba &p : row)
            p = {next(), next(), next(), 255};
    return pixels;
}

// The caller must keep first + count within the height of source, as nothing here checks it.
picture rows_of(const picture &source, int first, int count)
{
    return picture(source.begin() + first, source.begin() + first + count);
}

bitmap_ptr to_bitmap(const picture &pixels)
{
    const int height = static_cast<int>(pixels.size());
    // The first row sets the width, so the other rows must be at least as long. An empty picture
    // has no first row to ask and gets width 0.
    const int width = height ? static_cast<int>(pixels[0].size()) : 0;
    bitmap_ptr bitmap(al_create_bitmap(width, height));
    // al_put_pixel draws on the current target bitmap, so the target is switched for the loop and
    // put back afterwards for whatever the caller was drawing on.
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(bitmap.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const rgba &p = pixels[y][x];
            al_put_pixel(x, y, al_map_rgba(p.r, p.g, p.b, p.a));
        }
    al_set_target_bitmap(previous);
    return bitmap;
}

picture from_bitmap(ALLEGRO_BITMAP *bitmap)
{
    const int width = al_get_bitmap_width(bitmap);
    const int height = al_get_bitmap_height(bitmap);
    picture pixels(height, std::vector<rgba>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char r, g, b, a;
            al_unmap_rgba(al_get_pixel(bitmap, x, y), &r, &g, &b, &a);
            pixels[y][x] = {r, g, b, a};
        }
    return pixels;
}

void save_picture(const picture &pixels, const fs::path &path)
{
    // The temporary bitmap lives until the end of this full expression, so the raw pointer is
    // valid throughout the save. A failed ASSERT leaves only this function; the caller carries on.
    ASSERT_TRUE(al_save_bitmap(path.u8string().c_str(), to_bitmap(pixels).get())) << path;
}

picture load_picture(const fs::path &path)
{
    bitmap_ptr bitmap(
        al_load_bitmap_flags(path.u8string().c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA));
    return bitmap ? from_bitmap(bitmap.get()) : picture();
}

std::string encode_whole(ALLEGRO_BITMAP *bitmap, bool as_png, std::FILE *file,
                         const picture_metadata &metadata)
{
    const int format = al_get_bitmap_format(bitmap);
    // Locking in the bitmap's own format makes the format passed in the view match the locked
    // memory. The lock is released only after the encoder has returned.
    const bitmap_lock lock(bitmap, format, ALLEGRO_LOCK_READONLY);
    if (!lock.region)
        return "cannot lock the bitmap";
    const picture_size size{al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap)};
    const half_view whole{lock.region, format, 1, {size.width, size.height, 0, size.height}};
    return as_png ? encode_png(whole, metadata, file) : encode_jpeg(whole, metadata, file);
}

std::string encoded_bytes(ALLEGRO_BITMAP *bitmap, bool as_png, const picture_metadata &metadata)
{
    std::FILE *file = std::tmpfile();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; hence the separate null check.
    EXPECT_NE(file, nullptr);
    if (!file)
        return "";
    EXPECT_EQ(encode_whole(bitmap, as_png, file, metadata), "");
    std::string bytes;
    EXPECT_EQ(std::fflush(file), 0);
    // A stream that was just written must be flushed or repositioned before it is read, and
    // reading has to begin at the first byte. The temporary file disappears when it is closed.
    std::rewind(file);
    char chunk[1 << 14];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

namespace {

// The weights add up to 1, so a grey row of 100, 100, 100 gives 100. The row must not be empty, as
// the sum is divided by its length.
double brightness(const std::vector<rgba> &row)
{
    double sum = 0;
    for (const rgba &p : row)
        sum += 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    return sum / static_cast<double>(row.size());
}

} // namespace

std::vector<int> nearest_rows(const picture &lossy, const picture &source)
{
    std::vector<int> nearest;
    for (const auto &row : lossy) {
        int best = -1;
        double best_distance = 1e9;
        // Rows of row_pattern with equal width lie about 21.3 apart in brightness (24 * 0.886), so
        // lossy coding must shift a row's mean by more than half of that to change the match. The
        // strict comparison keeps the first of equally near rows, and an empty source leaves -1.
        for (std::size_t y = 0; y < source.size(); ++y) {
            const double distance = std::fabs(brightness(row) - brightness(source[y]));
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<int>(y);
            }
        }
        nearest.push_back(best);
    }
    return nearest;
}

// Writes a small JPEG whose frame header claims width x height.
void write_jpeg_claiming(const fs::path &path, int width, int height, const fs::path &scratch)
{
    save_picture(row_pattern(3, 4), scratch / "small.jpg");
    std::string bytes = read_file(scratch / "small.jpg");
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow it, so
    // height starts at offset 5 and width at 7, each with its high byte first: 40000 is 0x9C40 and
    // is stored as 9C 40. Only the low 16 bits of each size are kept. The picture data stays that
    // of the 3 x 4 original.
    const std::size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    write_file(path, bytes);
}

std::string read_file(const fs::path &path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    // The temporary stream is closed at the end of the statement, so the content can be read back
    // as soon as this returns.
    std::ofstream(path, std::ios::binary) << content;
}

bool set_environment(const std::string &name, const std::string &value)
{
#ifdef _WIN32
    return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
    return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

void unset_environment(const std::string &name)
{
#ifdef _WIN32
    // An empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

named_temporaries_only::named_temporaries_only()
{
#ifndef _WIN32
    // The dynamic linker reads this variable when a program starts, so it affects runs launched
    // from now on and not the test process itself.
    set_environment("LD_PRELOAD", HALVE_NO_UNNAMED_FILES);
#endif
}

named_temporaries_only::~named_temporaries_only()
{
#ifndef _WIN32
    unset_environment("LD_PRELOAD");
#endif
}

std::set<std::string> names_in(const fs::path &folder)
{
    std::set<std::string> names;
    // With the error_code overloads a missing folder does not throw, and an error partway ends the
    // loop with the names found so far.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().u8string());
    return names;
}

scratch_folder::scratch_folder()
{
#ifdef _WIN32
    static unsigned made = 0;
    // The process id keeps concurrent test processes apart and the counter keeps folders within
    // one process apart. create_directory returns false for a folder that already exists, so a
    // leftover from an earlier process moves on to the next number.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() /
            ("halve-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
#else
    // mkdtemp replaces the X characters in place and creates the folder in the same step, which is
    // why it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "halve-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder");
    path = pattern;
#endif
}

scratch_folder::~scratch_folder()
{
    // Errors are collected and dropped because an exception leaving a destructor would end the
    // test process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

#ifdef _WIN32
namespace {

// The runs started and not yet finished, by process id.
std::map<int, HANDLE> &running()
{
    static std::map<int, HANDLE> processes;
    return processes;
}

HANDLE create_capture(const fs::path &path)
{
    // The TRUE makes the handle inheritable, without which the child could not use it as standard
    // output or error.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// As a run that SIGALRM ended would report.
constexpr DWORD timed_out_status = 128 + 14;

// The time limit of the runs started and not yet finished, by process id.
std::map<int, DWORD> &time_limits()
{
    static std::map<int, DWORD> limits;
    return limits;
}

} // namespace

// The resource limits, the user and the full device of run_options have no
// Windows counterpart; the tests that need them are built for POSIX systems
// only.
int start_halve(const fs::path &work, const fs::path &capture, const run_options &options)
{
    const HANDLE out = options.standard_output == run_options::closed
                           ? INVALID_HANDLE_VALUE
                           : create_capture(capture / "stdout");
    const HANDLE err = create_capture(capture / "stderr");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring command_line = L"halve";
    for (const std::string &argument : options.arguments)
        command_line += L" \"" + fs::u8path(argument).wstring() + L"\"";
    const std::wstring program = fs::u8path(halve_program()).wstring();
    // An invalid output handle is acceptable only when the test asked for closed output; otherwise
    // it means the capture file could not be made. CreateProcessW may write to its command line,
    // so it gets the string's own buffer.
    const bool started =
        (out != INVALID_HANDLE_VALUE || options.standard_output == run_options::closed) &&
        err != INVALID_HANDLE_VALUE &&
        CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, work.c_str(), &startup, &process);
    // The child holds its own inherited copies, so the parent's can go whether or not the start
    // succeeded.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return -1;
    CloseHandle(process.hThread);
    // Keeping the process handle open also stops Windows from reusing the id, so it stays a sound
    // key until finish_halve closes the handle.
    running()[static_cast<int>(process.dwProcessId)] = process.hProcess;
    time_limits()[static_cast<int>(process.dwProcessId)] = options.time_limit_seconds * 1000;
    return static_cast<int>(process.dwProcessId);
}

run_result finish_halve(int pid, const fs::path &capture)
{
    // A failed start returned -1, which is never a key here, and so ends up as status 127. Entries
    // are removed once found, so each run can be finished once.
    const auto found = running().find(pid);
    if (found == running().end())
        return {127, "", "the run did not start", 0};
    const HANDLE process = found->second;
    running().erase(found);
    const DWORD time_limit = time_limits()[pid];
    time_limits().erase(pid);
    // TerminateProcess only requests the end, so the second wait makes sure the process is gone
    // before its exit code and output are read. A run ended this way reports 142.
    if (WaitForSingleObject(process, time_limit) == WAIT_TIMEOUT) {
        TerminateProcess(process, timed_out_status);
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 127;
    GetExitCodeProcess(process, &code);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process, &memory, sizeof memory);
    CloseHandle(process);
    return {static_cast<int>(code), read_file(capture / "stdout"), read_file(capture / "stderr"),
            static_cast<long>(memory.PeakWorkingSetSize / 1024)};
}

#else
namespace {

// The status of a child that could not set up its limits, so that a test
// relying on one fails rather than passes without it.
constexpr int limit_failed = 124;

// Zero leaves the inherited limit alone. This runs in the forked child, so failure leaves through
// _exit, which skips the exit handlers and stdio buffers copied from the test process.
void limit(int resource, unsigned long value)
{
    if (value) {
        const rlimit both{value, value};
        if (setrlimit(resource, &both) != 0)
            _exit(limit_failed);
    }
}

} // namespace

// Keeps the calling process to the first count processors it may run on.
bool run_on_processors(unsigned count)
{
    cpu_set_t allowed, chosen;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    // Choosing among the allowed processors matters where the process is already confined: with 2,
    // 3, 5 and 7 allowed, a count of 2 picks 2 and 3. A count above the number allowed picks them
    // all.
    CPU_ZERO(&chosen);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            --count;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

int start_halve(const fs::path &work, const fs::path &capture, const run_options &options)
{
    const std::string out = (capture / "stdout").string();
    const std::string err = (capture / "stderr").string();
    // Empties the capture file even when the run will not write to it, so finish_halve cannot read
    // output left by an earlier run.
    write_file(out, "");
    const passwd *nobody = options.as_nobody && geteuid() == 0 ? getpwnam("nobody") : nullptr;
    const pid_t child = fork();
    if (child == 0) {
        const int out_fd = options.standard_output == run_options::full_device
                               ? open("/dev/full", O_WRONLY)
                               : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || chdir(work.c_str()) != 0)
            _exit(126);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        close(out_fd);
        close(err_fd);
        // The program file opened below may then take descriptor 1 as the lowest free one.
        // O_CLOEXEC closes it again at exec, so the run still starts without a standard output.
        if (options.standard_output == run_options::closed)
            close(STDOUT_FILENO);
        // Ignored signals stay ignored across exec, so a write past the file size limit returns an
        // error to the program instead of killing it.
        signal(SIGXFSZ, SIG_IGN);
        // As from a terminal, whatever the test runner ignores.
        for (const int interrupting : {SIGINT, SIGTERM, SIGHUP})
            signal(interrupting, SIG_DFL);
        limit(RLIMIT_FSIZE, options.file_size_limit);
        limit(RLIMIT_AS, options.address_space_limit);
        if (options.processors != 0 && !run_on_processors(options.processors))
            _exit(124);
        // Opened while still root: the build may lie under a folder the
        // unprivileged user cannot enter, such as root's home.
        const int program = open(halve_program(), O_RDONLY | O_CLOEXEC);
        // Applied after the program file is open, so a low limit cannot make that open fail.
        limit(RLIMIT_NOFILE, options.open_files_limit);
        // The group must change first: once the user id is no longer root, the process may not
        // change its group.
        if (nobody && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(125);
        umask(022);
        // A pending alarm survives exec, so it goes on counting against the program itself.
        alarm(options.time_limit_seconds);
        std::vector<char *> arguments{const_cast<char *>("halve")};
        for (const std::string &argument : options.arguments)
            arguments.push_back(const_cast<char *>(argument.c_str()));
        arguments.push_back(nullptr);
        // Returns only on failure, so reaching the next line means the program did not start.
        fexecve(program, arguments.data(), environ);
        _exit(127);
    }
    return child;
}

run_result finish_halve(int pid, const fs::path &capture)
{
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child, where getrusage would combine all children
    // waited for.
    wait4(pid, &status, 0, &usage);
    // An exit with 3 gives 3, and a run ended by SIGALRM, signal 14, gives 142.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child cannot record a failure in the parent's test, so its special status is turned into
    // one here.
    if (code == limit_failed)
        ADD_FAILURE() << "the run could not set one of its resource limits";
    return {code, read_file(capture / "stdout"), read_file(capture / "stderr"), usage.ru_maxrss};
}

#endif

// Capture file names are fixed, so runs that overlap need a capture folder each.
run_result run_halve(const fs::path &work, const fs::path &capture, const run_options &options)
{
    return finish_halve(start_halve(work, capture, options), capture);
}

bool tools_are_required()
{
    // Only the exact text "true" counts; an unset variable or CI=1 does not.
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string command_output(const std::string &command)
{
    std::string text;
#ifdef _WIN32
    (void)command;
#else
    // The command's exit status is dropped, so one that fails without printing looks the same as
    // one with nothing to say.
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, got);
        pclose(pipe);
    }
#endif
    return text;
}

bool exiftool_present()
{
#ifdef _WIN32
    return false;
#else
    return std::system("exiftool -ver > /dev/null 2>&1") == 0;
#endif
}

bool exiftool_required()
{
#ifdef _WIN32
    return false;
#else
    return tools_are_required();
#endif
}

// GCC defines a macro while Clang answers through __has_feature. The feature test sits in a nested
// #if because a preprocessor without __has_feature could not parse it on the same line as the
// defined check.
bool under_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

bool under_thread_sanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

names our_diagnostics_of(const std::string &err)
{
    // A set, so repeated diagnostics count once and their order is lost.
    names ours;
    for (const std::string &line : lines_of(err))
        if (line.rfind("halve: ", 0) == 0)
            ours.insert(line);
    return ours;
}

const char *halve_program()
{
    // Made absolute once, while the tests' own folder is still the current
    // one, so that runs in other folders find it.
    static const std::string program = fs::absolute(HALVE_PROGRAM).u8string();
    return program.c_str();
}

void working_folder_test::SetUp()
{
    start_allegro();
    // Creates work itself as the parent, and accepts folders that already exist.
    for (const char *folder : {"source", "output", "output_png"})
        fs::create_directories(work / folder);
}

void working_folder_test::start_afresh()
{
    for (const fs::directory_entry &entry : fs::directory_iterator(work))
        fs::remove_all(entry.path());
    SetUp();
}

fs::path working_folder_test::source(const std::string &name) const
{
    // u8path reads the name as UTF-8 on Windows too, where a plain narrow string would be taken in
    // the system code page.
    return work / "source" / fs::u8path(name);
}

run_result working_folder_test::run(const run_options &options) const
{
    // Captures go to the scratch folder beside work, so they do not show up among the files a test
    // lists there, and start_afresh leaves them alone.
    return run_halve(work, scratch.path, options);
}
