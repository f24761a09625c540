#ifndef HALVE_TESTS_FIXTURES_H
#define HALVE_TESTS_FIXTURES_H

#include "bitmap/bitmap_ptr.h"
#include "meta/metadata.h"

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct rgba {
    int r, g, b, a;
    bool operator==(const rgba &other) const
    {
        return r == other.r && g == other.g && b == other.b && a == other.a;
    }
};

// Rows of pixels, top first.
using picture = std::vector<std::vector<rgba>>;

// Starts the library once per process, with memory bitmaps as the tool uses
// but with the image add-on's own codecs, not the tool's: the tests make
// their fixtures and read the tool's outputs with a reader of their own.
void start_allegro();

// A width x height picture in which every row and every column differs: red
// and green climb by row, blue falls by column, and with_alpha gives each row
// its own partial alpha. Heights up to 10 keep every value in range.
picture row_pattern(int width, int height, bool with_alpha = false);

// Deterministic noise, which no encoder can squeeze much.
picture noise_pattern(int width, int height);

picture rows_of(const picture &source, int first, int count);
bitmap_ptr to_bitmap(const picture &pixels);
picture from_bitmap(ALLEGRO_BITMAP *bitmap);

// Saves through the library, in the format the extension names.
void save_picture(const picture &pixels, const fs::path &path);
// Loads through the library without premultiplying alpha; empty on failure.
picture load_picture(const fs::path &path);

// Encodes the whole of bitmap with our own JPEG or PNG encoder into file,
// with metadata, as the tool encodes a half; "" or why it failed.
std::string encode_whole(ALLEGRO_BITMAP *bitmap, bool as_png, std::FILE *file,
                         const picture_metadata &metadata = {});

// The bytes our own encoder makes of the whole of bitmap.
std::string encoded_bytes(ALLEGRO_BITMAP *bitmap, bool as_png,
                          const picture_metadata &metadata = {});

// The index of the source row whose mean brightness is nearest to that of
// each row of lossy, so a swapped half or a shifted row shows as a wrong index.
std::vector<int> nearest_rows(const picture &lossy, const picture &source);

std::string read_file(const fs::path &path);

// Writes a small JPEG whose frame header claims width x height, made in
// scratch.
void write_jpeg_claiming(const fs::path &path, int width, int height, const fs::path &scratch);
void write_file(const fs::path &path, const std::string &content);
// The names in folder, sorted; empty when it is missing.
std::set<std::string> names_in(const fs::path &folder);

// Sets or removes a variable of this process's environment, which the runs
// it starts inherit. set_environment returns whether it could.
bool set_environment(const std::string &name, const std::string &value);
void unset_environment(const std::string &name);

// While it lives, the runs this process starts write through temporary
// files named from the start, as on a file system without unnamed files
// (NFS, FAT), so that a test can watch them come and go. Windows always
// names them.
struct named_temporaries_only {
    named_temporaries_only();
    ~named_temporaries_only();
    named_temporaries_only(const named_temporaries_only &) = delete;
    named_temporaries_only &operator=(const named_temporaries_only &) = delete;
};

using names = std::set<std::string>;

struct run_result {
    int status; // the exit status, or 128 + the signal that ended the run
    std::string out;
    std::string err;
    long peak_kib; // the run's peak resident memory
};

struct run_options {
    unsigned long file_size_limit = 0;     // writes past it fail, as on a full disk
    unsigned long address_space_limit = 0; // allocations past it fail
    unsigned long open_files_limit = 0;
    bool as_nobody = false;  // when root, run as an unprivileged user
    unsigned processors = 0; // run on this many of the machine's processors; 0: all
    std::vector<std::string> arguments;
    // Where standard output goes: the capture file, a device that is always
    // full, or nowhere at all (closed).
    enum { captured, full_device, closed } standard_output = captured;
    unsigned time_limit_seconds = 60; // a run that hangs is ended after it
};

#ifndef _WIN32
// Keeps the calling process to the first count processors it may run on.
bool run_on_processors(unsigned count);
#endif

// Starts build/halve in work with its output going to files in capture;
// returns its process id. A run that hangs is ended by SIGALRM.
int start_halve(const fs::path &work, const fs::path &capture, const run_options &options = {});
// Waits for the run started with start_halve and collects what it printed.
run_result finish_halve(int pid, const fs::path &capture);
run_result run_halve(const fs::path &work, const fs::path &capture,
                     const run_options &options = {});

std::vector<std::string> lines_of(const std::string &text);
// The tool's own diagnostics in err, without whatever the library printed.
names our_diagnostics_of(const std::string &err);

// The path of the tool under test.
const char *halve_program();

// Whether this build runs under AddressSanitizer, which reserves more
// address space than any limit a test can set.
bool under_address_sanitizer();
// Whether it runs under ThreadSanitizer, whose shadow memory does too.
bool under_thread_sanitizer();

// Whether a test whose tool (strace, valgrind, the user nobody) is missing
// must fail rather than skip: in CI, where CI=true, a skip would pass
// unseen.
bool tools_are_required();

// What a shell command prints on its standard output; empty on Windows,
// whose suite runs under Wine without the tools such commands call.
std::string command_output(const std::string &command);

// Whether exiftool is installed, and whether a test that reads through it
// must fail where it is not: CI installs it where it runs the Linux suite,
// and the Windows suite under Wine has no Windows exiftool to call.
bool exiftool_present();
bool exiftool_required();

// A fresh folder under the system's temporary folder, removed when done.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    fs::path path;
};

// A test with a working folder of its own that holds source/, output/ and
// output_png/, in which it runs the tool.
class working_folder_test : public testing::Test {
  protected:
    void SetUp() override;
    // The path of name, UTF-8 text, in source/.
    fs::path source(const std::string &name) const;
    run_result run(const run_options &options = {}) const;
    // Empties the working folder and sets it up again. The folder itself
    // stays: on Windows, a run that just ended may still hold it for a
    // moment as its current folder.
    void start_afresh();

    scratch_folder scratch;
    fs::path work = scratch.path / "work";
};

#endif
