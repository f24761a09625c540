#include "sys/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

std::filesystem::path path_of(const std::string &text)
{
    return std::filesystem::u8path(text);
}

std::string text_of(const std::filesystem::path &path)
{
    return path.u8string();
}

std::FILE *open_stream(int fd)
{
#ifdef _WIN32
    return _fdopen(fd, "wb");
#else
    return fdopen(fd, "wb");
#endif
}

namespace {

// The temporary files that an ending signal removes. The handler may take
// no lock and allocate nothing, so each path is kept in a fixed buffer of
// the system's own characters (UTF-16 on Windows), and a slot's state says
// whether its path is whole. Several halves may be written at once, each
// guarding its own file.
constexpr int temporary_slots = 64;
constexpr std::size_t temporary_path_capacity = 4096;
enum slot_state : int { slot_free, slot_filling, slot_guarded, slot_removing };
static_assert(std::atomic<int>::is_always_lock_free, "the handler may take no lock");

struct temporary_slot {
    std::atomic<int> state{slot_free};
    std::filesystem::path::value_type path[temporary_path_capacity];
};
temporary_slot temporaries[temporary_slots];

// Set once an ending signal (or console event) is being handled: no new
// temporary file is created after that. Creations under way are counted, so
// the handler can wait for each to be guarded before it removes them all.
std::atomic<bool> process_ending{false};
std::atomic<int> creations_under_way{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may take no lock");

// How long the handler waits for creations under way, at most: a creation
// takes a system call or two.
constexpr int creation_waits = 1000;

// Removes the file at path, and waits a millisecond: the handlers' own
// calls, one of each for each system.
void remove_in_handler(const std::filesystem::path::value_type *path);
void pause_a_moment();

// Removes every guarded file. A slot it takes stays taken, since the
// process is ending.
void remove_guarded_temporaries()
{
    for (temporary_slot &slot : temporaries) {
        int expected = slot_guarded;
        if (slot.state.compare_exchange_strong(expected, slot_removing))
            remove_in_handler(slot.path);
    }
}

// Stops new creations, waits for those under way, and removes every
// guarded file; called by the handlers only.
void remove_every_temporary()
{
    process_ending.store(true);
    for (int wait = 0; wait < creation_waits && creations_under_way.load() != 0; ++wait)
        pause_a_moment();
    remove_guarded_temporaries();
}

} // namespace

namespace {

// Guards the file at native, a path in the system's own characters, taking
// no memory.
int guard_native(const std::filesystem::path::string_type &native)
{
    if (native.empty() || native.size() >= temporary_path_capacity)
        return -1;
    for (int slot = 0; slot < temporary_slots; ++slot) {
        int expected = slot_free;
        if (!temporaries[slot].state.compare_exchange_strong(expected, slot_filling))
            continue;
        std::copy(native.c_str(), native.c_str() + native.size() + 1, temporaries[slot].path);
        temporaries[slot].state.store(slot_guarded);
        return slot;
    }
    return -1;
}

} // namespace

int create_guarded(const std::string &path, int &slot)
{
    slot = -1;
    // Converted before the file exists: once it does, nothing is left to fail.
    const std::filesystem::path::string_type native = path_of(path).native();
    creations_under_way.fetch_add(1);
    if (process_ending.load()) {
        creations_under_way.fetch_sub(1);
        errno = EINTR;
        return -1;
    }
    const int fd = create_exclusively(path);
    const int saved = errno;
    if (fd >= 0)
        slot = guard_native(native);
    creations_under_way.fetch_sub(1);
    errno = saved;
    return fd;
}

int guard_temporary(const std::string &path)
{
    return guard_native(path_of(path).native());
}

bool remove_temporary(int slot)
{
    if (slot < 0 || slot >= temporary_slots)
        return false;
    // A handler that took the slot is removing the file already.
    int expected = slot_guarded;
    if (!temporaries[slot].state.compare_exchange_strong(expected, slot_removing))
        return expected == slot_removing;
    remove_in_handler(temporaries[slot].path);
    temporaries[slot].state.store(slot_free);
    return true;
}

void release_temporary(int slot)
{
    if (slot < 0 || slot >= temporary_slots)
        return;
    // A handler that took the slot is removing the file; it keeps the slot.
    int expected = slot_guarded;
    temporaries[slot].state.compare_exchange_strong(expected, slot_free);
}

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cwchar>

namespace {

// The statuses of a run ended from the console, as on POSIX systems: 128
// and the number of the C runtime's signal for the event, SIGINT for
// Ctrl-C and SIGBREAK for Ctrl-Break, and SIGHUP's for a closed console.
constexpr UINT interrupted_status = 128 + SIGINT;
constexpr UINT broken_status = 128 + SIGBREAK;
constexpr UINT hung_up_status = 128 + 1;

void remove_in_handler(const wchar_t *path)
{
    DeleteFileW(path);
}

void pause_a_moment()
{
    Sleep(1);
}

// Runs on a thread of its own, which Windows starts for the event while the
// run goes on. The files are open with delete sharing, so they go as soon
// as the process ends and takes their handles with it.
BOOL WINAPI end_on_console_event(DWORD event)
{
    remove_every_temporary();
    TerminateProcess(GetCurrentProcess(), event == CTRL_C_EVENT       ? interrupted_status
                                          : event == CTRL_BREAK_EVENT ? broken_status
                                                                      : hung_up_status);
    return TRUE;
}

int errno_of_creation(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

} // namespace

void set_up_signals()
{
    SetConsoleCtrlHandler(end_on_console_event, TRUE);
}

void start_threads_unsignalled(const std::function<void()> &start)
{
    start();
}

int create_exclusively(const std::string &path)
{
    const std::wstring native = path_of(path).wstring();
    // Not inherited by other programs, as _O_NOINHERIT would have it.
    const HANDLE handle = CreateFileW(native.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_creation(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(handle);
        DeleteFileW(native.c_str());
        errno = saved;
    }
    return fd;
}

int open_for_reading(const std::string &path)
{
    return _wopen(path_of(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void close_descriptor(int fd)
{
    _close(fd);
}

struct folder_listing {
    HANDLE search;
    WIN32_FIND_DATAW found;
    bool found_unread; // found holds the next entry
};

folder_listing *open_listing(const std::string &path)
{
    const std::wstring pattern = path_of(path).wstring() + L"\\*";
    auto *listing = new folder_listing{};
    listing->search = FindFirstFileW(pattern.c_str(), &listing->found);
    if (listing->search != INVALID_HANDLE_VALUE) {
        listing->found_unread = true;
        return listing;
    }
    const DWORD error = GetLastError();
    delete listing;
    errno = error == ERROR_DIRECTORY ? ENOTDIR : errno_of_creation(error);
    return nullptr;
}

bool read_entry(folder_listing *listing, std::string &name)
{
    for (;;) {
        if (!listing->found_unread && !FindNextFileW(listing->search, &listing->found)) {
            errno = GetLastError() == ERROR_NO_MORE_FILES ? 0 : EIO;
            return false;
        }
        listing->found_unread = true;
        const wchar_t *wide = listing->found.cFileName;
        if (std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0) {
            listing->found_unread = false;
            continue;
        }
        const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0,
                                             nullptr, nullptr);
        name.assign(size > 1 ? static_cast<std::size_t>(size - 1) : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &name[0], size, nullptr,
                                nullptr);
        // Read once its name is had: should that fail, it is read again.
        listing->found_unread = false;
        return true;
    }
}

void close_listing(folder_listing *listing)
{
    if (!listing)
        return;
    FindClose(listing->search);
    delete listing;
}

namespace {

void fill_facts(const struct _stat64 &status, file_facts &facts)
{
    facts.kind = (status.st_mode & _S_IFMT) == _S_IFREG   ? file_facts::regular
                 : (status.st_mode & _S_IFMT) == _S_IFDIR ? file_facts::folder
                                                          : file_facts::other;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.mode = status.st_mode & 0777;
}

} // namespace

bool facts_of_descriptor(int fd, file_facts &facts)
{
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_path(const std::string &path, file_facts &facts)
{
    struct _stat64 status {};
    if (_wstat64(path_of(path).c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_target(const std::string &path, file_facts &facts)
{
    return facts_of_path(path, facts);
}

long read_descriptor(int fd, char *data, std::size_t size)
{
    const unsigned most = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    return _read(fd, data, most);
}

bool may_write(const std::string &path)
{
    return _waccess(path_of(path).c_str(), 2) == 0;
}

namespace {

int errno_of_rename(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    // The folder took the temporary file, so a refusal now comes from the
    // file being replaced.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

} // namespace

int replace_file(const std::string &from, const std::string &to)
{
    // A file renamed into place a moment ago may still be held for a moment
    // (by Wine's server, or by a virus scanner or the search indexer on
    // Windows), so a refusal is tried again for a short while before it
    // counts.
    constexpr int attempts = 50;
    constexpr DWORD pause_milliseconds = 10;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (MoveFileExW(path_of(from).c_str(), path_of(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(pause_milliseconds);
    }
    return errno_of_rename(error);
}

void set_up_standard_streams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime buffers a line-buffered stream fully; every line is one
    // write when the stream is not buffered at all.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool take_permissions(int, const file_facts &)
{
    return true;
}

bool sync_descriptor(int fd)
{
    return _commit(fd) == 0;
}

bool sync_folder(const std::string &)
{
    return true;
}

std::uint64_t usable_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::uint64_t address_space_left()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullAvailVirtual : UINT64_MAX;
}

std::uint64_t control_group_limit(const std::string &, const std::string &)
{
    return 0;
}

unsigned control_group_processors(const std::string &, const std::string &)
{
    return 0;
}

void keep_one_allocation_arena() {}

std::uint64_t descriptors_left()
{
    return UINT64_MAX;
}

unsigned processors_allowed()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    unsigned count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The signals whose default action ends the process and that come from
// outside it (a terminal, kill, a timer, a resource limit), so a run they
// end removes its temporary files first. The signals of a crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to their
// default and to the sanitizers, which report through them. SIGPIPE and
// SIGXFSZ are ignored instead, and the real-time signals are added at run
// time, since their numbers are known only then.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};

void remove_in_handler(const char *path)
{
    unlink(path);
}

void pause_a_moment()
{
    const timespec millisecond{0, 1000 * 1000};
    nanosleep(&millisecond, nullptr);
}

void fill_facts(const struct stat &status, file_facts &facts)
{
    facts.kind = S_ISREG(status.st_mode) ? file_facts::regular
                 : S_ISDIR(status.st_mode) ? file_facts::folder
                 : S_ISLNK(status.st_mode) ? file_facts::link
                                           : file_facts::other;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.mode = status.st_mode & 0777;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
}

// Removes the files being written, then lets the signal end the process as
// it would have: the handler is reset on entry, and the signal raised here
// is delivered, with its default action, as soon as the handler returns.
extern "C" void remove_and_end(int signal_number)
{
    const int saved = errno;
    remove_every_temporary();
    raise(signal_number);
    errno = saved;
}

// Whether the signal's disposition is still its default: one the caller
// ignored (as nohup does), or that a profiler or a sanitizer handles, is
// left as it is.
bool is_default(int signal_number)
{
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

sigset_t ending_set()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : ending_signals)
        sigaddset(&ending, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&ending, signal_number);
    return ending;
}

void handle_ending_signal(int signal_number, const sigset_t &ending)
{
    if (!is_default(signal_number))
        return;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = ending;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void set_up_signals()
{
    for (const int signal_number : ignored_signals)
        std::signal(signal_number, SIG_IGN);
    // While one handler removes the files, no other ending signal cuts in.
    const sigset_t ending = ending_set();
    for (const int signal_number : ending_signals)
        handle_ending_signal(signal_number, ending);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        handle_ending_signal(signal_number, ending);
}

int create_exclusively(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void start_threads_unsignalled(const std::function<void()> &start)
{
    const sigset_t ending = ending_set();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int open_for_reading(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void close_descriptor(int fd)
{
    close(fd);
}

struct folder_listing {
    DIR *folder;
};

folder_listing *open_listing(const std::string &path)
{
    auto *listing = new folder_listing{nullptr};
    listing->folder = opendir(path.c_str());
    if (listing->folder)
        return listing;
    const int error = errno;
    delete listing;
    errno = error;
    return nullptr;
}

bool read_entry(folder_listing *listing, std::string &name)
{
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing->folder);
        if (!entry)
            return false;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            name.assign(entry->d_name);
            return true;
        }
    }
}

void close_listing(folder_listing *listing)
{
    if (!listing)
        return;
    closedir(listing->folder);
    delete listing;
}

int replace_file(const std::string &from, const std::string &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error ? error.default_error_condition().value() : 0;
}

void set_up_standard_streams()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool facts_of_descriptor(int fd, file_facts &facts)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_path(const std::string &path, file_facts &facts)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_target(const std::string &path, file_facts &facts)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

long read_descriptor(int fd, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool may_write(const std::string &path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool take_permissions(int fd, const file_facts &facts)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    // Only root may give a file away; the owner is set first, because a
    // change of owner can clear mode bits.
    if (geteuid() == 0 && (status.st_uid != facts.owner || status.st_gid != facts.group) &&
        fchown(fd, facts.owner, facts.group) != 0)
        return false;
    return fchmod(fd, facts.mode) == 0;
}

bool sync_descriptor(int fd)
{
    for (;;) {
        if (fsync(fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a folder and say so with EINVAL; their
    // entries are as safe as they can be made.
    const bool synced = sync_descriptor(fd) || errno == EINVAL;
    const int saved = errno;
    close(fd);
    errno = saved;
    return synced;
}

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A limit file holds a count of bytes, or "max" for none.
std::uint64_t limit_in(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t bytes = 0;
    return in >> bytes ? bytes : 0;
}

std::uint64_t smaller_limit(std::uint64_t a, std::uint64_t b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// A mounted control group hierarchy: where it is mounted, and which of its
// groups the mount shows as its top.
struct hierarchy {
    std::string mount_point;
    std::string root;
};

// The hierarchy that mountinfo lists of the type ("cgroup2", or "cgroup"
// with controller).
bool find_hierarchy(const std::string &mountinfo, bool version_2, hierarchy &found,
                    const char *controller)
{
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string &type = dash[1];
        const std::vector<std::string> options = split(dash[3], ',');
        const bool wanted =
            version_2 ? type == "cgroup2"
                      : type == "cgroup" &&
                            std::find(options.begin(), options.end(), controller) != options.end();
        if (wanted) {
            found = {fields[4], fields[3]};
            return true;
        }
    }
    return false;
}

// The folder of the group at path within the hierarchy, and those of the
// groups above it up to the hierarchy's top; none when the mount does not
// show the group.
std::vector<std::string> group_folders(const hierarchy &where, const std::string &path)
{
    const std::string root = where.root == "/" ? "" : where.root;
    if (path.compare(0, root.size(), root) != 0)
        return {};
    std::string folder = where.mount_point + path.substr(root.size());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(folder);
        if (folder.size() <= where.mount_point.size())
            return folders;
        folder.erase(folder.rfind('/'));
    }
}

// A control group the process is in, where its hierarchy is mounted.
struct listed_group {
    hierarchy where;
    std::string path;
    bool version_2;
};

// The groups that cgroup_listing (as /proc/self/cgroup lists them) names:
// version 2's, and version 1's of controller, found among the mounts that
// mountinfo lists.
std::vector<listed_group> listed_groups(const std::string &cgroup_listing,
                                        const std::string &mountinfo, const char *controller)
{
    std::vector<listed_group> groups;
    std::istringstream lines(cgroup_listing);
    for (std::string line; std::getline(lines, line);) {
        // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const std::vector<std::string> names = split(controllers, ',');
        hierarchy where;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            if (find_hierarchy(mountinfo, true, where, controller))
                groups.push_back({where, path, true});
        } else if (std::find(names.begin(), names.end(), controller) != names.end()) {
            if (find_hierarchy(mountinfo, false, where, controller))
                groups.push_back({where, path, false});
        }
    }
    return groups;
}

// The processors a quota of quota microseconds each period allows, rounded
// up; 0 for no quota.
unsigned processors_of_quota(double quota, double period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<unsigned>(std::ceil(quota / period));
}

// The processors the quota in a group's folder allows: version 2's cpu.max
// ("QUOTA PERIOD" or "max PERIOD"), or version 1's cpu.cfs_quota_us and
// cpu.cfs_period_us; 0 for none.
unsigned processors_in(const std::string &folder, bool version_2)
{
    double quota = 0, period = 0;
    if (version_2) {
        std::ifstream(folder + "/cpu.max") >> quota >> period;
    } else {
        std::ifstream(folder + "/cpu.cfs_quota_us") >> quota;
        std::ifstream(folder + "/cpu.cfs_period_us") >> period;
    }
    return processors_of_quota(quota, period);
}

} // namespace

std::uint64_t descriptors_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    // Read without the C++ library, whose listing cannot run out of memory
    // without ending the process.
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return UINT64_MAX;
    std::uint64_t open_now = 0;
    while (const dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++open_now;
    closedir(folder);
    // The listing's own descriptor was among them.
    const std::uint64_t in_use = open_now > 0 ? open_now - 1 : 0;
    return in_use < limit.rlim_cur ? limit.rlim_cur - in_use : 0;
}

void keep_one_allocation_arena()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned control_group_processors(const std::string &cgroup_listing, const std::string &mountinfo)
{
    std::uint64_t fewest = 0;
    for (const listed_group &group : listed_groups(cgroup_listing, mountinfo, "cpu"))
        for (const std::string &folder : group_folders(group.where, group.path))
            fewest = smaller_limit(fewest, processors_in(folder, group.version_2));
    return static_cast<unsigned>(fewest);
}

unsigned processors_allowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned count = sched_getaffinity(0, sizeof set, &set) == 0
                         ? static_cast<unsigned>(CPU_COUNT(&set))
                         : std::thread::hardware_concurrency();
    const unsigned quota =
        control_group_processors(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"));
    if (quota != 0 && quota < count)
        count = quota;
    return count;
}

std::uint64_t control_group_limit(const std::string &cgroup_listing, const std::string &mountinfo)
{
    std::uint64_t limit = 0;
    for (const listed_group &group : listed_groups(cgroup_listing, mountinfo, "memory"))
        for (const std::string &folder : group_folders(group.where, group.path))
            limit = smaller_limit(
                limit, limit_in(folder + "/" +
                                (group.version_2 ? "memory.max" : "memory.limit_in_bytes")));
    return limit;
}

std::uint64_t usable_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t physical =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
            : 0;
    return smaller_limit(physical, control_group_limit(read_text("/proc/self/cgroup"),
                                                       read_text("/proc/self/mountinfo")));
}

std::uint64_t address_space_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    // The first figure of statm is the size of the address space in use, in pages.
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

#endif
