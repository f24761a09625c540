#ifndef HALVE_SYSTEM_H
#define HALVE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The few things the tool needs from the operating system that standard C++
// does not offer. Every call that can fail returns -1 (or false) with errno
// set by the failing call itself, so messages can give the true reason.
//
// Paths travel through the tool as UTF-8 text: on Linux, the bytes of the
// name as they are; on Windows, the UTF-16 name converted, and converted back
// at every call into the system, which takes the wide (UTF-16) functions
// there. So any name Windows can hold is opened, and messages and outputs
// carry the same bytes on both systems.

// The path named by text.
std::filesystem::path path_of(const std::string &text);

// The text of path. On Windows, a name that is not valid UTF-16 throws
// std::filesystem::filesystem_error.
std::string text_of(const std::filesystem::path &path);

// Files. A descriptor is the C library's, on both systems.

// Creates path for writing, failing if anything at all already stands there,
// a link included. The mode leaves the final permissions to the umask. On
// Windows the file is open with delete sharing, so that the console handler,
// which runs on a thread of its own, can remove it while it is being
// written, and goes when its handle closes unless keep_when_closed is
// called. Returns a descriptor, or -1 with errno set.
int create_exclusively(const std::filesystem::path &path);

// Keeps the file open at fd, made by create_exclusively, once it is closed.
// On Windows such a file is made to go when its last handle closes, so a
// process killed while writing it (taskkill /F) leaves nothing behind; this
// undoes that once all of it is written. Elsewhere it does nothing. Returns
// false with errno set when it cannot.
bool keep_when_closed(int fd);

// Opens a file for writing in folder that has no name, and so vanishes with
// its descriptor however the process ends, a kill included, until
// link_unnamed names it (Linux's O_TMPFILE). The mode leaves the final
// permissions to the umask. Returns a descriptor, or -1 with errno set:
// EOPNOTSUPP where the file system or the system has no such files, and a
// file must be named before it is written.
int open_unnamed(const std::string &folder);

// Names the unnamed file open at fd path, failing if anything at all stands
// there. Returns 0, or -1 with errno set.
int link_unnamed(int fd, const std::filesystem::path &path);

// A stream writing to the open descriptor fd, which closing the stream
// closes; null with errno set when it cannot be had (fd stays open).
std::FILE *open_stream(int fd);

// Opens path for reading without waiting on a FIFO or a device and without
// passing the descriptor on to other programs. Returns -1 with errno set.
int open_for_reading(const std::string &path);

void close_descriptor(int fd);

// Renames from to to in one step, replacing a file that stands there.
// Returns 0, or the errno value of the failure; EBUSY on Windows when the
// file at to is held open by another program (or is read-only).
int replace_file(const std::string &from, const std::string &to);

// What fstat or lstat tells of a file.
struct file_facts {
    enum kind_type { regular, folder, link, other } kind = other;
    std::uint64_t size = 0;
    unsigned mode = 0; // the permission bits
    unsigned owner = 0;
    unsigned group = 0;
};

bool facts_of_descriptor(int fd, file_facts &facts);
// Of path itself, not of what a link names.
bool facts_of_path(const std::string &path, file_facts &facts);
// Of what path names, through any links.
bool facts_of_target(const std::string &path, file_facts &facts);

// A folder being listed, one entry at a time, in the order the system
// keeps them.
struct folder_listing;

// Opens the folder at path for listing; null with errno set when it cannot.
folder_listing *open_listing(const std::string &path);

// Sets name to the next entry's name as text, "" for a name that has none
// (on Windows, one that is not valid UTF-16); "." and ".." are passed over.
// Returns false at the end, with errno 0, or on a failure, with errno set.
// Takes no memory when name has room for listing_name_room bytes.
bool read_entry(folder_listing *listing, std::string &name);
constexpr std::size_t listing_name_room = 1024;

void close_listing(folder_listing *listing);

// Reads up to size bytes, retrying after a signal. Returns the count read,
// 0 at the end, or -1 with errno set.
long read_descriptor(int fd, char *data, std::size_t size);

// Whether the running user may write into the existing file at path, as
// opening it for writing would decide. false with errno set when not.
bool may_write(const std::string &path);

// Gives the open file fd the permission bits of facts and, when running as
// root, its owner and group.
bool take_permissions(int fd, const file_facts &facts);

// Makes the file's data, or the folder's entries, last across power loss.
bool sync_descriptor(int fd);
bool sync_folder(const std::string &folder);

// Whether the running user may create files in the existing folder at path,
// as creating one would decide (write and search permission, a file system
// mounted for writing). false with errno set when not. On Windows, whose
// access lists only creating a file would tell, every folder may.
bool may_create_in(const std::string &path);

// Signals, and on Windows the console's events.

// Sets up how the process meets signals, once, in the main thread before
// any other thread starts: a closed pipe (SIGPIPE) and a file past its size
// limit (SIGXFSZ) become write errors rather than the end of the batch, and
// every other signal that would end the process is blocked in every thread
// and taken by a thread of its own, which calls at_end and then ends the
// process with the signal's own status. On Windows, Ctrl-C, Ctrl-Break and
// closing the console do the same on the thread that Windows starts for
// the event. A signal the caller set to be ignored, or that something else
// already handles, keeps what it had. After at_end, a signal that stops the
// run from outside (SIGINT, SIGTERM, SIGHUP; on Windows every console event)
// calls when_interrupted, when given. Both run as ordinary code, never in a
// signal handler: they may take locks, while the other threads run on.
// Returns false, with errno set, when that thread cannot be started: the
// process would run unguarded.
bool set_up_signals(void (*at_end)(), void (*when_interrupted)() = nullptr);

// Makes standard output and standard error carry the same bytes as on Linux
// (no CR added before LF on Windows), with each line of standard output
// written as it is finished, in order with the library's own lines on
// standard error.
void set_up_standard_streams();

// Whether stream writes to a terminal (on Windows, a console; the NUL
// device is none).
bool is_terminal(std::FILE *stream);

// Where standard output goes, beside standard error: the same terminal
// (console) as standard error, another, a regular file, the null device, a
// pipe (or socket), or anything else.
enum class output_kind { same_terminal, other_terminal, regular_file, null_device, pipe, other };
output_kind standard_output_kind();

// Writes size bytes of data to stream's file, bypassing its buffer, only
// as far as it takes them at once: nothing when it would have to wait. On
// Windows, a pipe, which cannot tell, is given nothing.
void write_at_once(std::FILE *stream, const char *data, std::size_t size);

// How many columns wide the terminal that stream writes to is; 0 when
// unknown or not a terminal.
unsigned terminal_columns(std::FILE *stream);

// Limits and processors, as this process finds them.

// The most memory the process can use: the smallest of the machine's
// physical memory and the memory limits of its control groups (version 2,
// and version 1's). 0 when unknown.
std::uint64_t usable_memory();

// How much more address space the process may take, in bytes: what its
// limit leaves, or on 32-bit Windows what is free of its own.
std::uint64_t address_space_left();

// How many more files the process may open, or UINT64_MAX when there is no
// limit to speak of.
std::uint64_t descriptors_left();

// Makes the C library serve every thread's allocations from one arena,
// where it would reserve address space for an arena of each thread's own.
void keep_one_allocation_arena();

// How many processors the process may run on: its affinity, and on Linux
// its control groups' processor quota too. 0 when unknown.
unsigned processors_allowed();

// The control groups' limits, worked out from the texts of the two
// listings and the files under the mounts they name: plain functions, the
// same on every system, so they are tried on made-up trees.

// The smallest memory limit that the control groups named in cgroup_listing
// (as /proc/self/cgroup lists them) set, or their parents, under the mounts
// that mountinfo (as /proc/self/mountinfo) lists; 0 when none is set.
std::uint64_t control_group_limit(const std::string &cgroup_listing, const std::string &mountinfo);

// The fewest processors that the processor quotas of the control groups
// named in cgroup_listing, or of their parents, allow (version 2's cpu.max,
// version 1's cpu.cfs_quota_us over cpu.cfs_period_us), rounded up; 0 when
// none is set.
unsigned control_group_processors(const std::string &cgroup_listing, const std::string &mountinfo);

#endif
