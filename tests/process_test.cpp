// The process around the tool: displays, pipes, limits, signals and the
// library's own configuration must never end a batch, leave a temporary
// file behind or hang it.

#include "fixtures.h"
#include "output/temporaries.h"
#include "sys/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Process = working_folder_test;

// A picture big enough that saving it takes a good part of a second.
void save_large_noise(const fs::path &path)
{
    save_picture(noise_pattern(2400, 1600), path);
}

bool is_temporary_name(const std::string &name)
{
    return name.rfind(".hv", 0) == 0;
}

// Waits until a temporary file appears in folder, or ten seconds.
bool wait_for_temporary(const fs::path &folder)
{
    for (int i = 0; i < 1000; ++i) {
        for (const std::string &name : names_in(folder))
            if (is_temporary_name(name))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Every name in folder is a whole picture of the given height, and none is
// a temporary file.
void expect_only_whole_outputs(const fs::path &folder, std::size_t height)
{
    for (const std::string &name : names_in(folder)) {
        EXPECT_FALSE(is_temporary_name(name)) << name;
        if (!is_temporary_name(name)) {
            EXPECT_EQ(load_picture(folder / name).size(), height) << name;
        }
    }
}

// The library's configuration files can turn its trace on, and its log
// would then go to allegro.log in the working folder, or where
// ALLEGRO_TRACE names.
TEST_F(Process, NoConfigurationFileMakesTheLibraryWriteALog)
{
    const fs::path home = scratch.path / "home";
    fs::create_directories(home);
    const std::string trace_on = "[trace]\nlevel=debug\nchannels=all\n";
    write_file(home / ".allegro5rc", trace_on);
    write_file(home / "allegro5rc", trace_on);
    const fs::path trace = scratch.path / "trace.log";
#ifndef _WIN32
    const char *home_before = std::getenv("HOME");
    const std::string kept_home = home_before ? home_before : "";
    ASSERT_TRUE(set_environment("HOME", home.string()));
#endif
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "ALLEGRO_TRACE set" : "ALLEGRO_TRACE unset");
        start_afresh();
        save_picture(row_pattern(3, 5), source("a.jpg"));
        if (named) {
            ASSERT_TRUE(set_environment("ALLEGRO_TRACE", trace.u8string()));
        }

        const run_result result = run();

        unset_environment("ALLEGRO_TRACE");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(names_in(work), (names{"output", "output_png", "source"}));
        EXPECT_FALSE(fs::exists(trace));
        EXPECT_EQ(names_in(work / "output"), (names{"a_01.jpg", "a_02.jpg"}));
    }
#ifndef _WIN32
    if (home_before)
        set_environment("HOME", kept_home);
    else
        unset_environment("HOME");
#endif
}

// An owner removes the file it created unless it released it, once, and
// never a file it did not create.
TEST(Temporaries, AnOwnerRemovesOnlyItsOwnFileUnlessReleased)
{
    scratch_folder scratch;
    const std::string released = (scratch.path / ".hvkept").string();
    const std::string dropped = (scratch.path / ".hvgone").string();
    const std::string removed = (scratch.path / ".hvmade").string();
    const std::string taken = (scratch.path / ".hvtook").string();
    write_file(taken, "someone else's");
    {
        temporary_file kept, gone, made, took, nowhere;
        const std::pair<temporary_file *, std::string> created[] = {
            {&kept, released}, {&gone, dropped}, {&made, removed}};
        for (const auto &[owner, path] : created) {
            const int fd = owner->create(path);
            ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
            // As a whole file is kept, which on Windows would go with its
            // handle otherwise.
            EXPECT_TRUE(keep_when_closed(fd)) << path;
            close_descriptor(fd);
        }
        kept.release();
        made.remove();
        EXPECT_FALSE(fs::exists(removed));
        // Made again by someone else: the owner has done with that name.
        write_file(removed, "made again");
        EXPECT_EQ(took.create(taken), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(nowhere.create((scratch.path / "none" / ".hvnone").string()), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_TRUE(fs::exists(dropped));
    }
    EXPECT_EQ(names_in(scratch.path), (names{".hvkept", ".hvmade", ".hvtook"}));
    EXPECT_EQ(read_file(taken), "someone else's");
    EXPECT_EQ(read_file(removed), "made again");
}

#ifdef _WIN32

// Starts halve in work on this process's console, as from a user's
// prompt, with standard output and standard error going to files in capture.
PROCESS_INFORMATION start_on_console(const fs::path &work, const fs::path &capture)
{
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out = CreateFileW((capture / "stdout").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = CreateFileW((capture / "stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring command_line = L"halve";
    const std::wstring program = fs::u8path(halve_program()).wstring();
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        work.c_str(), &startup, &process))
        process.hProcess = nullptr;
    CloseHandle(out);
    CloseHandle(err);
    return process;
}

// Ctrl-C reaches every process on the console: this one lives on.
BOOL WINAPI keep_running(DWORD)
{
    return TRUE;
}

// Ctrl-C in the console of a run mid-save: the temporary file goes, and the
// status is a POSIX shell's for SIGINT. (Wine generates neither Ctrl-Break
// nor the close of a console, which take the same path.)
TEST_F(Process, CtrlCInTheConsoleRemovesTheTemporaryFile)
{
    save_large_noise(source("big.jpg"));
    // A console of this process's own, which the run shares and the event
    // goes through.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(keep_running, TRUE));
    const PROCESS_INFORMATION process = start_on_console(work, scratch.path);
    ASSERT_NE(process.hProcess, nullptr);
    ASSERT_TRUE(wait_for_temporary(work / "output_png"));
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_TIMEOUT)
        TerminateProcess(process.hProcess, 999);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    EXPECT_EQ(status, 130u);
    expect_only_whole_outputs(work / "output", 800);
    expect_only_whole_outputs(work / "output_png", 800);
}

#else

// The run's standard output, standard error and signals, set up as the
// cases need them rather than as the shared runner does.
struct child_setup {
    int standard_output = -1; // -1: the capture file
    std::vector<int> ignored; // as the caller left them, for the run to keep
    unsigned long file_size_limit = 0;
    bool one_processor = false; // so pictures are halved one after the other
    bool one_thread = false;    // no thread but the first may start
    std::string program;        // "": the tool under test where it was built
};

// Keeps the calling process to the one thread it has, by its user's limit
// of processes: root's does not hold for root, so root becomes nobody.
bool keep_to_one_thread()
{
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return false;
    }
    // LeakSanitizer looks at the run's end from a thread of its own.
    if (under_address_sanitizer()) {
        const char *options = std::getenv("ASAN_OPTIONS");
        const std::string without_leaks = std::string(options ? options : "") + ":detect_leaks=0";
        if (setenv("ASAN_OPTIONS", without_leaks.c_str(), 1) != 0)
            return false;
    }
    const rlimit one{1, 1};
    return setrlimit(RLIMIT_NPROC, &one) == 0;
}

// Whether every user may reach and run the file at path.
bool reachable_by_everyone(const fs::path &path)
{
    for (fs::path at = fs::absolute(path); at != at.parent_path(); at = at.parent_path())
        if ((fs::status(at).permissions() & fs::perms::others_exec) == fs::perms::none)
            return false;
    return true;
}

// Starts halve in work with every signal at its default action and
// unblocked, as from a terminal, but those the setup ignores.
int spawn_halve(const fs::path &work, const fs::path &capture, const child_setup &setup)
{
    const std::string out = (capture / "stdout").string();
    const std::string err = (capture / "stderr").string();
    const pid_t child = fork();
    if (child != 0)
        return child;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : setup.ignored)
        signal(signal_number, SIG_IGN);
    const int out_fd = setup.standard_output >= 0
                           ? setup.standard_output
                           : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || chdir(work.c_str()) != 0)
        _exit(126);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // Nothing else of the test's stays open in the run, such as a pipe's
    // other end.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
        close(fd);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (setup.one_processor && !run_on_processors(1))
        _exit(124);
    if (setup.one_thread && !keep_to_one_thread())
        _exit(124);
    if (setup.file_size_limit) {
        const rlimit size{setup.file_size_limit, setup.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            _exit(124);
    }
    // A run that hangs ends as the shared runner ends it.
    alarm(60);
    execl(setup.program.empty() ? halve_program() : setup.program.c_str(), "halve",
          static_cast<char *>(nullptr));
    _exit(127);
}

// The exit status, or 128 + the signal that ended the run.
int wait_for(int pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A listener on the first free X display over TCP that takes connections
// and never answers, as a dead ssh -X session does. Returns the display's
// name for DISPLAY, with fd set to close when done, or "" with fd -1.
std::string start_silent_display(int &fd)
{
    constexpr int x_port_base = 6000;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int display = 90; fd >= 0 && display < 200; ++display) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(x_port_base + display));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(fd, 16) == 0)
            return "127.0.0.1:" + std::to_string(display);
    }
    if (fd >= 0)
        close(fd);
    fd = -1;
    return "";
}

TEST_F(Process, ADisplayThatNeverAnswersIsNeverAsked)
{
    save_picture(row_pattern(3, 5), source("a.jpg"));
    int listener = -1;
    const std::string display = start_silent_display(listener);
    ASSERT_FALSE(display.empty()) << "no free port for a display";
    const char *display_before = std::getenv("DISPLAY");
    const std::string kept_display = display_before ? display_before : "";
    ASSERT_TRUE(set_environment("DISPLAY", display));
    run_options options;
    options.time_limit_seconds = 20;

    const run_result result = run(options);

    if (display_before)
        set_environment("DISPLAY", kept_display);
    else
        unset_environment("DISPLAY");
    close(listener);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(names_in(work / "output"), (names{"a_01.jpg", "a_02.jpg"}));
    EXPECT_EQ(names_in(work / "output_png"), (names{"a_01.png", "a_02.png"}));
}

struct pipe_case {
    std::string title;
    bool read_first_line; // as head -n 1, or nothing at all, as true
};

// A reader that goes away costs the lines, never the files.
TEST_F(Process, AClosedPipeIsAWriteErrorAndEveryFileIsWritten)
{
    const std::vector<pipe_case> cases = {{"halve | true", false}, {"halve | head -n 1", true}};
    for (const pipe_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        // Big enough that lines follow long after the first.
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            save_picture(noise_pattern(800, 601), source(name));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        if (!c.read_first_line)
            close(ends[0]);
        child_setup setup;
        setup.standard_output = ends[1];
        // One picture at a time, so that lines follow long after the first.
        setup.one_processor = true;
        const int pid = spawn_halve(work, scratch.path, setup);
        close(ends[1]);
        if (c.read_first_line) {
            std::string line;
            char byte = 0;
            while (read(ends[0], &byte, 1) == 1 && byte != '\n')
                line += byte;
            EXPECT_EQ(line.rfind("Processing ", 0), 0u) << line;
            close(ends[0]);
        }

        EXPECT_EQ(wait_for(pid), 1);
        EXPECT_EQ(read_file(scratch.path / "stderr"),
                  "halve: standard output: write error: broken pipe\n");
        EXPECT_EQ(names_in(work / "output"),
                  (names{"a_01.jpg", "a_02.jpg", "b_01.jpg", "b_02.jpg", "c_01.jpg", "c_02.jpg"}));
        EXPECT_EQ(names_in(work / "output_png"),
                  (names{"a_01.png", "a_02.png", "b_01.png", "b_02.png", "c_01.png", "c_02.png"}));
    }
}

// A half past the file size limit is a write error of its own, not the end
// of the batch by SIGXFSZ.
TEST_F(Process, AHalfPastTheFileSizeLimitIsRefusedAndTheBatchGoesOn)
{
    // Noise: its JPEG halves stay well under the limit, its PNG halves,
    // of four bytes a pixel, go well past it.
    save_picture(noise_pattern(400, 301), source("big.jpg"));
    save_picture(row_pattern(3, 5), source("small.jpg"));
    child_setup setup;
    setup.file_size_limit = 100 * 1024;

    const int status = wait_for(spawn_halve(work, scratch.path, setup));

    EXPECT_EQ(status, 1);
    EXPECT_EQ(our_diagnostics_of(read_file(scratch.path / "stderr")),
              (names{"halve: output_png/big_01.png: cannot write: file too large",
                     "halve: output_png/big_02.png: cannot write: file too large"}));
    EXPECT_EQ(names_in(work / "output"),
              (names{"big_01.jpg", "big_02.jpg", "small_01.jpg", "small_02.jpg"}));
    EXPECT_EQ(names_in(work / "output_png"), (names{"small_01.png", "small_02.png"}));
}

// SIGINT, SIGTERM and SIGHUP are Faults' own; these are the others whose
// default action ends the process.
TEST_F(Process, EverySignalThatEndsTheRunRemovesItsTemporaryFileFirst)
{
    save_large_noise(source("big.jpg"));
    for (const int signal_number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                    SIGPOLL, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal_number));
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder))
                fs::remove(work / folder / name);
        const named_temporaries_only named;
        const int pid = spawn_halve(work, scratch.path, {});
        ASSERT_TRUE(wait_for_temporary(work / "output_png"));
        kill(pid, signal_number);

        EXPECT_EQ(wait_for(pid), 128 + signal_number);
        expect_only_whole_outputs(work / "output", 800);
        expect_only_whole_outputs(work / "output_png", 800);
    }
}

// A run guards its temporary files through a thread of its own: one that
// cannot start it ends at once, in one line, before it writes anything.
TEST_F(Process, ARunThatCannotStartItsSignalThreadEndsAtOnce)
{
    if (geteuid() == 0 && !getpwnam("nobody")) {
        ASSERT_FALSE(tools_are_required()) << "no user 'nobody' to drop to";
        GTEST_SKIP() << "running as root without a user 'nobody' to drop to";
    }
    save_picture(row_pattern(3, 5), source("a.jpg"));
    child_setup setup;
    setup.one_thread = true;
    // As nobody, the tool must be reachable, which it is not in root's own
    // home: a copy in the scratch folder is.
    if (geteuid() == 0 && !reachable_by_everyone(halve_program())) {
        setup.program = (scratch.path / "halve").string();
        fs::copy_file(halve_program(), setup.program);
        fs::permissions(scratch.path, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        ASSERT_TRUE(reachable_by_everyone(setup.program)) << setup.program;
    }

    EXPECT_EQ(wait_for(spawn_halve(work, scratch.path, setup)), 2);
    EXPECT_EQ(read_file(scratch.path / "stderr"), "halve: out of memory\n");
    EXPECT_EQ(read_file(scratch.path / "stdout"), "");
    EXPECT_EQ(names_in(work / "output"), names{});
    EXPECT_EQ(names_in(work / "output_png"), names{});
}

TEST_F(Process, ASignalTheCallerIgnoresStaysIgnored)
{
    save_large_noise(source("big.jpg"));
    child_setup setup;
    setup.ignored = {SIGUSR1, SIGHUP};
    const named_temporaries_only named;
    const int pid = spawn_halve(work, scratch.path, setup);
    ASSERT_TRUE(wait_for_temporary(work / "output_png"));
    kill(pid, SIGUSR1);
    kill(pid, SIGHUP);

    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(names_in(work / "output_png"), (names{"big_01.png", "big_02.png"}));
}

// Waits until at least count temporary files stand in work's output folders
// at once, or ten seconds.
bool wait_for_temporaries(const fs::path &work, std::size_t count)
{
    for (int i = 0; i < 1000; ++i) {
        std::size_t found = 0;
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder))
                found += is_temporary_name(name);
        if (found >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Halves of several pictures being saved at once: an interruption leaves
// whole outputs and no temporary file, and ends the run with its status.
TEST_F(Process, AnInterruptedBatchLeavesOnlyWholeOutputs)
{
    if (processors_allowed() < 2)
        GTEST_SKIP() << "one processor saves one half at a time";
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        start_afresh();
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
            save_picture(noise_pattern(1600, 1200), source(name));
        const named_temporaries_only named;
        const int pid = spawn_halve(work, scratch.path, {});
        ASSERT_TRUE(wait_for_temporaries(work, 2));
        kill(pid, signal_number);

        EXPECT_EQ(wait_for(pid), 128 + signal_number);
        expect_only_whole_outputs(work / "output", 600);
        expect_only_whole_outputs(work / "output_png", 600);
    }
}

// The name of the file'th temporary file of a thread's in folder, and the
// name it is renamed to as an output.
std::string temporary_name(const fs::path &folder, int thread, int file)
{
    return (folder / (".hv" + std::to_string(thread) + "_" + std::to_string(file))).string();
}

std::string output_name(const fs::path &folder, int thread, int file)
{
    return (folder / ("out" + std::to_string(thread) + "_" + std::to_string(file))).string();
}

// Registers hundreds of files from several threads, as halves saved at once
// would be, renames and releases every fifth as an output, and ends by
// SIGTERM: every file registered is gone, every output kept.
TEST(Temporaries, AnEndingSignalRemovesEveryRegisteredFileAndNoOther)
{
    scratch_folder scratch;
    constexpr int threads = 4;
    constexpr int files_each = 150;
    const pid_t child = fork();
    if (child == 0) {
        if (!set_up_signals(remove_every_temporary))
            _exit(3);
        std::vector<std::vector<std::unique_ptr<temporary_file>>> owners(threads);
        std::vector<std::thread> creators;
        for (int t = 0; t < threads; ++t)
            creators.emplace_back([&, t] {
                for (int i = 0; i < files_each; ++i) {
                    owners[t].push_back(std::make_unique<temporary_file>());
                    temporary_file &owner = *owners[t].back();
                    const int fd = owner.create(temporary_name(scratch.path, t, i));
                    if (fd < 0)
                        _exit(4);
                    close_descriptor(fd);
                    if (i % 5 == 4) {
                        if (replace_file(temporary_name(scratch.path, t, i),
                                         output_name(scratch.path, t, i)) != 0)
                            _exit(5);
                        owner.release();
                    }
                }
            });
        for (std::thread &creator : creators)
            creator.join();
        kill(getpid(), SIGTERM);
        sleep(30);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    names outputs;
    for (int t = 0; t < threads; ++t)
        for (int i = 4; i < files_each; i += 5)
            outputs.insert(fs::path(output_name(scratch.path, t, i)).filename().string());
    EXPECT_EQ(names_in(scratch.path), outputs);
}

// Threads that go on creating temporary files while a signal ends the
// process: those the end finds are removed, and none is created after, even
// while the end takes its time.
TEST(Temporaries, NoTemporaryFileIsCreatedOnceTheEndHasBegun)
{
    scratch_folder scratch;
    constexpr int threads = 4;
    constexpr int most_each = 20000;
    const pid_t child = fork();
    if (child == 0) {
        const auto end_slowly = [] {
            remove_every_temporary();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        if (!set_up_signals(end_slowly))
            _exit(3);
        std::atomic<int> created{0};
        std::vector<std::vector<std::unique_ptr<temporary_file>>> owners(threads);
        std::vector<std::thread> creators;
        for (int t = 0; t < threads; ++t)
            creators.emplace_back([&, t] {
                for (int i = 0; i < most_each; ++i) {
                    owners[t].push_back(std::make_unique<temporary_file>());
                    const int fd = owners[t].back()->create(temporary_name(scratch.path, t, i));
                    if (fd < 0)
                        _exit(4);
                    close_descriptor(fd);
                    ++created;
                }
            });
        while (created.load() < 100)
            std::this_thread::yield();
        kill(getpid(), SIGTERM);
        sleep(30);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(names_in(scratch.path), names{});
}

#endif

} // namespace
