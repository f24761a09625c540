// halve_bench: measures halve as a user runs it, a process from start to
// end, against halve_floor (the image library's own cost for the same job)
// and, when they are installed, ImageMagick and libvips, on photo-like
// pictures it makes itself.
//
//   halve_bench [--smoke | --batch-only] HALVE FLOOR FOLDER [ROUNDS [SIZES...]]
//
// SIZES are 1, 4, 16 and 50 (a folder of one picture of that many
// megapixels) and 16x4 (a folder of 16 pictures of 4 MP); all of them when
// none is given. Each program halves each folder in a working folder of its
// own under FOLDER, ROUNDS times (small pictures more often), taking turns
// to go first so that a slow spell of the machine falls on all of them.
// halve runs with all the cores this benchmark may use, with 2 and with 1,
// to show what its pool makes of the cores. Only the processes are measured
// (wall time, CPU time and peak memory from wait4), so nothing of halve's
// insides is linked here. Last, a batch of folders is halved one folder
// after the other and with GNU parallel. Exits 1 when a target is missed,
// 2 when a run broke or halve's halves differ from the floor's.
//
// --smoke runs exactly ROUNDS rounds and no batch, to prove the benchmark
// works; --batch-only measures the batch alone.

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

struct workload {
    const char *name; // as chosen on the command line
    int width;
    int height;
    int pictures;
};

// Camera-like 4:3 sizes, and a folder of many photos.
constexpr workload workloads[] = {{"1", 1152, 864, 1},
                                  {"4", 2304, 1728, 1},
                                  {"16", 4608, 3456, 1},
                                  {"50", 8160, 6120, 1},
                                  {"16x4", 2304, 1728, 16}};

constexpr int default_rounds = 5;
// Small pictures take less than a second a run, where one hiccup of a shared
// machine weighs heavily, so their rounds go on until this much time was
// spent on the size, up to most_rounds.
constexpr double steady_seconds = 60;
constexpr int most_rounds = 25;
constexpr double floor_target = 1.08; // halve's time on one core over the floor's
constexpr double memory_extra = 8;    // MiB beyond the floor's peak, for one picture
constexpr double pool_target = 0.6;   // 50 MP on all cores over on one core
constexpr double vips_target = 0.5;   // the folder on all cores over the libvips loop's time
constexpr int vips_target_cores = 16; // the machine that target is set for
constexpr double two_core_target = 1; // the folder on 2 cores over on one core
constexpr int pool_target_size = 50;  // megapixels of the picture the pool target is for
// The batch: as many folders as cores, at most this many, each holding
// batch_pictures copies of the 1 MP picture.
constexpr unsigned most_batch_folders = 16;
constexpr int batch_pictures = 4;

constexpr double mebibyte = 1024.0 * 1024.0;

// The other tools make the same four files of each picture, each with its
// own encoders: two JPEG halves at quality 75 and two PNG halves. $1 is the
// tool, $2 its header reader.
constexpr char imagemagick_loop[] =
    "for f in source/*.jpg; do\n"
    "  b=${f#source/}; b=${b%.jpg}\n"
    "  \"$1\" \"$f\" -crop 100%x50% +repage -quality 75 -scene 1 \\\n"
    "    -write \"output/${b}_%02d.jpg\" \"output_png/${b}_%02d.png\" || exit 1\n"
    "done\n";
constexpr char vips_loop[] =
    "for f in source/*.jpg; do\n"
    "  b=${f#source/}; b=${b%.jpg}\n"
    "  w=$(\"$2\" -f width \"$f\") && h=$(\"$2\" -f height \"$f\") || exit 1\n"
    "  r=$((h / 2))\n"
    "  \"$1\" crop \"$f\" \"output/${b}_01.jpg[Q=75]\" 0 0 \"$w\" \"$r\" &&\n"
    "  \"$1\" crop \"$f\" \"output/${b}_02.jpg[Q=75]\" 0 \"$r\" \"$w\" \"$r\" &&\n"
    "  \"$1\" crop \"$f\" \"output_png/${b}_01.png\" 0 0 \"$w\" \"$r\" &&\n"
    "  \"$1\" crop \"$f\" \"output_png/${b}_02.png\" 0 \"$r\" \"$w\" \"$r\" || exit 1\n"
    "done\n";

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "halve_bench: %s\n", what.c_str());
    std::exit(2);
}

double megapixels_of(const workload &size)
{
    return static_cast<double>(size.width) * size.height / 1e6;
}

double decoded_mib(const workload &size)
{
    return static_cast<double>(size.width) * size.height * 4 / mebibyte;
}

std::string title_of(const workload &size)
{
    if (size.pictures == 1)
        return std::string(size.name) + " MP";
    return std::to_string(size.pictures) + " photos of " +
           std::to_string(static_cast<int>(std::lround(megapixels_of(size)))) + " MP";
}

std::string folder_name_of(const workload &size)
{
    return std::string(size.name) + "mp";
}

std::string picture_name(const workload &size, int number)
{
    if (size.pictures == 1)
        return "photo.jpg";
    char name[32];
    std::snprintf(name, sizeof name, "photo%02d.jpg", number + 1);
    return name;
}

unsigned char clamp_byte(double value)
{
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A picture with what makes photos cost: broad gradients, fine texture,
// edges and sensor-like noise, so neither encoder finds it easy. Each seed
// gives another picture, so that no two photos of a folder are alike.
void make_picture(int width, int height, int seed, const fs::path &path)
{
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(width, height);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_WITH_ALPHA);
    if (!bitmap)
        fail("cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    const ALLEGRO_LOCKED_REGION *region =
        al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    std::uint32_t noise = 12345 + 7919 * static_cast<std::uint32_t>(seed);
    const double phase = 0.37 * seed;
    for (int y = 0; y < height; ++y) {
        auto *pixel = static_cast<unsigned char *>(region->data) + y * region->pitch;
        const double fy = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x, pixel += 4) {
            const double fx = static_cast<double>(x) / width;
            const double texture = 14 * std::sin(x * 0.71 + phase) * std::sin(y * 1.13);
            const double edge = ((x / 97 + y / 61 + seed) % 5 == 0) ? 35 : 0;
            noise = noise * 1664525u + 1013904223u;
            const double grain = static_cast<double>(noise >> 27) - 16;
            pixel[0] = clamp_byte(40 + 150 * fx + 40 * fy + texture + edge + grain);
            pixel[1] = clamp_byte(60 + 120 * fy + 30 * std::sin(9 * fx + phase) + texture + grain);
            pixel[2] = clamp_byte(200 - 110 * fx + 25 * std::sin(12 * fy) - edge + grain);
            pixel[3] = 255;
        }
    }
    al_unlock_bitmap(bitmap);
    const bool saved = al_save_bitmap(path.string().c_str(), bitmap);
    al_destroy_bitmap(bitmap);
    if (!saved)
        fail("cannot save " + path.string());
}

void make_pictures(const workload &size, const fs::path &folder)
{
    fs::create_directories(folder);
    for (int number = 0; number < size.pictures; ++number)
        make_picture(size.width, size.height, number, folder / picture_name(size, number));
}

void make_working_folder(const fs::path &folder, const fs::path &pictures)
{
    fs::remove_all(folder);
    fs::create_directories(folder / "source");
    fs::create_directories(folder / "output");
    fs::create_directories(folder / "output_png");
    for (const fs::directory_entry &picture : fs::directory_iterator(pictures))
        fs::copy_file(picture.path(), folder / "source" / picture.path().filename());
}

void empty_outputs(const fs::path &folder)
{
    for (const char *output : {"output", "output_png"})
        for (const fs::directory_entry &entry : fs::directory_iterator(folder / output))
            fs::remove_all(entry.path());
}

// The CPUs this process may run on, in order: all that halve may use.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        fail("cannot read this process's CPU affinity");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    if (cpus.empty())
        fail("this process may run on no CPU");
    return cpus;
}

cpu_set_t cpu_set_of(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

// Where name is found on PATH, or "".
std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
            return candidate.string();
    }
    return "";
}

std::vector<char *> argument_vector(std::vector<std::string> &words)
{
    std::vector<char *> arguments;
    for (std::string &word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    return arguments;
}

double seconds_of(const timeval &time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct run {
    double wall;     // seconds, starting and ending the process included
    double cpu;      // seconds of user and system time, its children's included
    double peak_mib; // the largest resident set of it or a child
};

// Runs command in folder with its standard output discarded, on cpus only
// when any are given; its children's time and memory count as its own.
run run_program(std::vector<std::string> command, const fs::path &folder,
                const std::vector<int> &cpus)
{
    std::vector<char *> arguments = argument_vector(command);
    const cpu_set_t set = cpu_set_of(cpus);
    // A child would otherwise write out what is still in our buffer again.
    std::fflush(stdout);
    const steady::time_point start = steady::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot start " + command[0]);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout) ||
            (!cpus.empty() && sched_setaffinity(0, sizeof set, &set) != 0))
            _exit(127);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail("lost " + command[0]);
    const double wall = std::chrono::duration<double>(steady::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        fail("cannot run " + command[0] + " in " + folder.string());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(command[0] + " failed in " + folder.string());
    return {wall, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

enum class role { halve, floor, imagemagick, vips };

struct contender {
    std::string label;
    std::string folder_name;
    std::vector<std::string> command;
    std::size_t cores; // how many CPUs it may run on; 0: as many as the benchmark
    role kind;
};

struct tools {
    std::string halve;
    std::string floor;
    std::string imagemagick; // "" when not installed
    std::string vips;
    std::string vipsheader;
};

// Whether the program at path says it is ImageMagick when asked its version,
// since other programs take the name convert too.
bool is_imagemagick(const std::string &path)
{
    if (path.find('\'') != std::string::npos)
        return false;
    const std::string command = "'" + path + "' -version 2>/dev/null";
    std::FILE *output = popen(command.c_str(), "r");
    if (!output)
        return false;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, output))
        text += buffer;
    pclose(output);
    return text.find("Version: ImageMagick") != std::string::npos;
}

// The first of ImageMagick's names that is ImageMagick: Debian's own name
// for ImageMagick 6's convert, ImageMagick 7's magick, then convert.
std::string find_imagemagick()
{
    for (const char *name : {"convert-im6.q16", "magick", "convert"})
        if (const std::string found = find_program(name); !found.empty() && is_imagemagick(found))
            return found;
    return "";
}

tools find_tools(const std::string &halve, const std::string &floor)
{
    tools found{halve, floor, find_imagemagick(), find_program("vips"), find_program("vipsheader")};
    if (found.vipsheader.empty())
        found.vips.clear();
    return found;
}

std::string cores_label(std::size_t cores)
{
    return std::to_string(cores) + (cores == 1 ? " core" : " cores");
}

// halve with all the cores, with 2 and with 1, then the floor and the
// other tools that are installed.
std::vector<contender> contenders_of(const tools &found, const std::vector<int> &cpus)
{
    std::vector<std::size_t> core_counts = {cpus.size()};
    for (const std::size_t fewer : {std::size_t{2}, std::size_t{1}})
        if (fewer < core_counts.back())
            core_counts.push_back(fewer);
    std::vector<contender> contenders;
    for (const std::size_t cores : core_counts)
        contenders.push_back({"halve, " + cores_label(cores),
                              "halve-" + std::to_string(cores),
                              {found.halve},
                              cores,
                              role::halve});
    contenders.push_back({"floor", "floor", {found.floor}, 0, role::floor});
    if (!found.imagemagick.empty())
        contenders.push_back({"ImageMagick",
                              "imagemagick",
                              {"/bin/sh", "-c", imagemagick_loop, "sh", found.imagemagick},
                              0,
                              role::imagemagick});
    if (!found.vips.empty())
        contenders.push_back({"libvips loop",
                              "libvips",
                              {"/bin/sh", "-c", vips_loop, "sh", found.vips, found.vipsheader},
                              0,
                              role::vips});
    return contenders;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> outputs_in(const fs::path &folder)
{
    std::vector<fs::path> outputs;
    for (const char *output : {"output", "output_png"})
        for (const fs::directory_entry &entry : fs::directory_iterator(folder / output))
            outputs.push_back(fs::path(output) / entry.path().filename());
    std::sort(outputs.begin(), outputs.end());
    return outputs;
}

// "" when folder holds the same files as the floor's, byte for byte (both
// encoders are deterministic), or the first that differs.
std::string first_difference(const fs::path &folder, const fs::path &floor_folder)
{
    const std::vector<fs::path> outputs = outputs_in(floor_folder);
    if (outputs != outputs_in(folder))
        return "the names of the halves";
    for (const fs::path &output : outputs) {
        const std::string written = read_file(folder / output);
        if (written.empty() || written != read_file(floor_folder / output))
            return output.string();
    }
    return "";
}

// The other tools write their own bytes: it is enough that each made its
// halves.
void check_made_halves(const contender &tool, const fs::path &folder, const workload &size)
{
    const std::vector<fs::path> outputs = outputs_in(folder);
    const bool whole = outputs.size() == static_cast<std::size_t>(4 * size.pictures) &&
                       std::all_of(outputs.begin(), outputs.end(), [&](const fs::path &output) {
                           return fs::file_size(folder / output) > 0;
                       });
    if (!whole)
        fail(tool.label + " did not make " + std::to_string(4 * size.pictures) + " halves in " +
             folder.string());
}

double output_mib(const fs::path &folder)
{
    double bytes = 0;
    for (const fs::path &output : outputs_in(folder))
        bytes += static_cast<double>(fs::file_size(folder / output));
    return bytes / mebibyte;
}

struct measured {
    std::vector<std::vector<run>> runs; // by contender, then round
    std::vector<double> output_mib;     // by contender
    std::string difference;             // "" or what differed from the floor, and whose
};

// The floor's time matters beside one picture; for a folder, one run gives
// the halves to compare.
bool runs_this_round(const contender &one, const workload &size, int round)
{
    return round == 0 || one.kind != role::floor || size.pictures == 1;
}

// Makes the pictures and a working folder for each program; returns the
// floor's, whose halves are the ones to compare with.
fs::path prepare_folders(const std::vector<contender> &contenders, const workload &size,
                         const fs::path &folder)
{
    const fs::path pictures = folder / "pictures";
    make_pictures(size, pictures);
    fs::path floor_folder;
    for (const contender &one : contenders) {
        make_working_folder(folder / one.folder_name, pictures);
        if (one.kind == role::floor)
            floor_folder = folder / one.folder_name;
    }
    return floor_folder;
}

// The count CPUs of allowed that a run gets in round: the next ones each
// round, so that a CPU that other work keeps busy does not slow every run
// on 1 or 2 cores.
std::vector<int> cpus_for_round(const std::vector<int> &allowed, std::size_t count, int round)
{
    std::vector<int> chosen;
    for (std::size_t cpu = 0; cpu < count; ++cpu)
        chosen.push_back(allowed[(static_cast<std::size_t>(round) * count + cpu) % allowed.size()]);
    return chosen;
}

// One run of each program that runs this round, the first a different one
// each round; each with the index of its program.
std::vector<std::pair<std::size_t, run>> run_round(const std::vector<contender> &contenders,
                                                   const workload &size, const fs::path &folder,
                                                   const std::vector<int> &allowed, int round)
{
    std::vector<std::pair<std::size_t, run>> runs;
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
        const std::size_t index = (turn + static_cast<std::size_t>(round)) % contenders.size();
        const contender &one = contenders[index];
        if (!runs_this_round(one, size, round))
            continue;
        const fs::path working = folder / one.folder_name;
        empty_outputs(working);
        const std::vector<int> cpus =
            one.cores == 0 ? std::vector<int>() : cpus_for_round(allowed, one.cores, round);
        runs.emplace_back(index, run_program(one.command, working, cpus));
    }
    return runs;
}

// "" when every program made its halves and halve's are the floor's, or
// what differed, and whose.
std::string check_round(const std::vector<contender> &contenders, const workload &size,
                        const fs::path &folder, const fs::path &floor_folder, int round)
{
    for (const contender &one : contenders) {
        const fs::path working = folder / one.folder_name;
        if (one.kind == role::imagemagick || one.kind == role::vips)
            check_made_halves(one, working, size);
        if (one.kind != role::halve)
            continue;
        const std::string differs = first_difference(working, floor_folder);
        if (!differs.empty())
            return differs + " of " + one.label + ", in round " + std::to_string(round + 1);
    }
    return "";
}

std::vector<double> output_mib_of(const std::vector<contender> &contenders, const fs::path &folder)
{
    std::vector<double> sizes;
    for (const contender &one : contenders)
        sizes.push_back(output_mib(folder / one.folder_name));
    return sizes;
}

measured measure(const std::vector<contender> &contenders, const workload &size,
                 const fs::path &folder, const std::vector<int> &allowed, int rounds,
                 bool exact_rounds)
{
    const fs::path floor_folder = prepare_folders(contenders, size, folder);
    measured result;
    result.runs.resize(contenders.size());
    const steady::time_point start = steady::now();
    const auto spent = [&] { return std::chrono::duration<double>(steady::now() - start).count(); };
    for (int round = 0;
         round < rounds || (!exact_rounds && round < most_rounds && spent() < steady_seconds);
         ++round) {
        for (const auto &[index, one] : run_round(contenders, size, folder, allowed, round))
            result.runs[index].push_back(one);
        if (round == 0)
            result.output_mib = output_mib_of(contenders, folder);
        if (result.difference.empty())
            result.difference = check_round(contenders, size, folder, floor_folder, round);
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> walls_of(const std::vector<run> &runs)
{
    std::vector<double> walls;
    for (const run &one : runs)
        walls.push_back(one.wall);
    return walls;
}

double median_wall(const std::vector<run> &runs)
{
    return median(walls_of(runs));
}

double median_cpu(const std::vector<run> &runs)
{
    std::vector<double> cpus;
    for (const run &one : runs)
        cpus.push_back(one.cpu);
    return median(cpus);
}

// How many cores were busy on average, run by run.
double median_busy_cores(const std::vector<run> &runs)
{
    std::vector<double> busy;
    for (const run &one : runs)
        busy.push_back(one.cpu / one.wall);
    return median(busy);
}

double peak_mib(const std::vector<run> &runs)
{
    double peak = 0;
    for (const run &one : runs)
        peak = std::max(peak, one.peak_mib);
    return peak;
}

// The median of one program's time over another's in the same round. The
// runs of a round follow each other, so a slow spell of a shared machine
// mostly falls on both and cancels, where the ratio of two medians can
// still pair a slow run with a fast one.
double paired_ratio(const std::vector<run> &runs, const std::vector<run> &against)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(runs.size(), against.size()); ++round)
        ratios.push_back(runs[round].wall / against[round].wall);
    return median(ratios);
}

const char *verdict(bool pass)
{
    return pass ? "pass" : "FAIL";
}

std::string list_of(const std::vector<double> &values)
{
    std::string text;
    char number[32];
    for (const double value : values) {
        std::snprintf(number, sizeof number, " %.3f", value);
        text += number;
    }
    return text;
}

// The index of the first contender with kind and, for halve, that many
// cores; contenders.size() when there is none.
std::size_t find_contender(const std::vector<contender> &contenders, role kind,
                           std::size_t cores = 0)
{
    for (std::size_t index = 0; index < contenders.size(); ++index)
        if (contenders[index].kind == kind && (cores == 0 || contenders[index].cores == cores))
            return index;
    return contenders.size();
}

void print_table(const std::vector<contender> &contenders, const measured &result,
                 std::size_t one_core)
{
    std::printf("  %-18s %6s %9s %9s %9s %11s %9s %9s\n", "", "runs", "wall s", "CPU s", "CPU/wall",
                "speed-up", "peak MiB", "out MiB");
    for (std::size_t index = 0; index < contenders.size(); ++index) {
        const std::vector<run> &runs = result.runs[index];
        std::printf("  %-18s %6zu %9.3f %9.3f %9.2f %11.2f %9.1f %9.1f\n",
                    contenders[index].label.c_str(), runs.size(), median_wall(runs),
                    median_cpu(runs), median_busy_cores(runs),
                    1 / paired_ratio(runs, result.runs[one_core]), peak_mib(runs),
                    result.output_mib[index]);
    }
    std::printf("  (CPU/wall: the cores busy on average; speed-up: halve's time on 1 core over "
                "this one's, round by round)\n");
    for (std::size_t index = 0; index < contenders.size(); ++index)
        std::printf("  %s, wall s:%s\n", contenders[index].label.c_str(),
                    list_of(walls_of(result.runs[index])).c_str());
}

bool report_floor_time(const measured &result, std::size_t one_core, std::size_t floor)
{
    const double ratio = paired_ratio(result.runs[one_core], result.runs[floor]);
    const bool pass = ratio <= floor_target;
    std::printf("  time:   halve on 1 core / floor = %.3f round by round (target <= %.2f): %s\n",
                ratio, floor_target, verdict(pass));
    return pass;
}

bool report_memory(const std::vector<contender> &contenders, const measured &result,
                   std::size_t floor)
{
    double halve_peak = 0;
    for (std::size_t index = 0; index < contenders.size(); ++index)
        if (contenders[index].kind == role::halve)
            halve_peak = std::max(halve_peak, peak_mib(result.runs[index]));
    const double floor_peak = peak_mib(result.runs[floor]);
    const double limit = floor_peak + memory_extra;
    const bool pass = halve_peak <= limit;
    std::printf("  memory: halve's peak %.1f MiB on any cores (target <= the floor's %.1f + %.0f "
                "= %.1f MiB): %s\n",
                halve_peak, floor_peak, memory_extra, limit, verdict(pass));
    return pass;
}

bool report_pool(const measured &result, std::size_t all_cores, std::size_t one_core,
                 std::size_t cores)
{
    const double ratio = paired_ratio(result.runs[all_cores], result.runs[one_core]);
    const bool pass = ratio <= pool_target;
    std::printf("  pool:   halve on %s / on 1 core = %.3f round by round (target <= %.2f): %s\n",
                cores_label(cores).c_str(), ratio, pool_target, verdict(pass));
    return pass;
}

bool report_against_vips(const std::vector<contender> &contenders, const measured &result,
                         std::size_t all_cores, std::size_t cores)
{
    const std::size_t vips = find_contender(contenders, role::vips);
    if (vips == contenders.size()) {
        std::printf("  libvips: skipped, vips is not installed (apt-get install libvips-tools)\n");
        return true;
    }
    const double ratio = paired_ratio(result.runs[all_cores], result.runs[vips]);
    const bool pass = ratio <= vips_target;
    std::printf("  libvips: halve on %s / the libvips loop = %.3f round by round (target <= %.2f, "
                "set for a machine of %d cores; this benchmark has %s): %s\n",
                cores_label(cores).c_str(), ratio, vips_target, vips_target_cores,
                cores_label(cores).c_str(), verdict(pass));
    return pass;
}

bool report_two_cores(const std::vector<contender> &contenders, const measured &result,
                      std::size_t one_core)
{
    const std::size_t two_cores = find_contender(contenders, role::halve, 2);
    if (two_cores == contenders.size()) {
        std::printf("  2 cores: skipped, this benchmark may use only 1 core\n");
        return true;
    }
    const double ratio = paired_ratio(result.runs[two_cores], result.runs[one_core]);
    const bool pass = ratio < two_core_target;
    std::printf("  2 cores: halve on 2 cores / on 1 core, one picture at a time = %.3f round by "
                "round (target < %.2f): %s\n",
                ratio, two_core_target, verdict(pass));
    return pass;
}

// No target: how many pictures a folder's run holds at once is for the
// memory check to admit, so this only shows what they took.
void report_folder_memory(const measured &result, std::size_t all_cores, std::size_t one_core,
                          std::size_t cores, const workload &size)
{
    const std::size_t at_once = std::min(cores, static_cast<std::size_t>(size.pictures));
    const double one_at_a_time = peak_mib(result.runs[one_core]);
    std::printf("  memory: halve's peak %.1f MiB on %s, against %.1f MiB one picture at a time; "
                "%zu at once would be %.1f MiB\n",
                peak_mib(result.runs[all_cores]), cores_label(cores).c_str(), one_at_a_time,
                at_once, static_cast<double>(at_once) * one_at_a_time);
}

struct verdicts {
    bool targets_met;
    bool same_bytes;
};

verdicts report(const std::vector<contender> &contenders, const workload &size,
                const measured &result)
{
    const std::size_t all_cores = 0;
    const std::size_t cores = contenders[all_cores].cores;
    const std::size_t one_core = find_contender(contenders, role::halve, 1);
    const std::size_t floor = find_contender(contenders, role::floor);
    std::printf("\n%s: %dx%d (%.2f MP, %.1f MiB decoded)%s, median of each program's runs\n",
                title_of(size).c_str(), size.width, size.height, megapixels_of(size),
                decoded_mib(size), size.pictures == 1 ? "" : " each");
    print_table(contenders, result, one_core);
    const bool same = result.difference.empty();
    if (same)
        std::printf("  bytes:  every run of halve wrote the floor's halves, byte for byte: pass\n");
    else
        std::printf("  bytes:  %s differs from the floor's: FAIL\n", result.difference.c_str());
    bool met = true;
    if (size.pictures == 1) {
        met = report_floor_time(result, one_core, floor) && met;
        met = report_memory(contenders, result, floor) && met;
    }
    if (size.pictures == 1 && std::string(size.name) == std::to_string(pool_target_size) &&
        cores > 1)
        met = report_pool(result, all_cores, one_core, cores) && met;
    if (size.pictures > 1) {
        met = report_against_vips(contenders, result, all_cores, cores) && met;
        met = report_two_cores(contenders, result, one_core) && met;
        report_folder_memory(result, all_cores, one_core, cores, size);
    }
    return {met, same};
}

fs::path batch_folder(const fs::path &batch, unsigned number)
{
    return batch / ("folder " + std::to_string(number));
}

void make_batch(const fs::path &batch, unsigned folders)
{
    fs::create_directories(batch);
    const fs::path picture = batch / "photo.jpg";
    make_picture(workloads[0].width, workloads[0].height, 0, picture);
    for (unsigned number = 0; number < folders; ++number) {
        const fs::path folder = batch_folder(batch, number);
        fs::remove_all(folder);
        fs::create_directories(folder / "source");
        fs::create_directories(folder / "output");
        fs::create_directories(folder / "output_png");
        for (int copy = 0; copy < batch_pictures; ++copy)
            fs::copy_file(picture, folder / "source" / ("photo" + std::to_string(copy) + ".jpg"));
    }
}

bool batch_complete(const fs::path &batch, unsigned folders)
{
    for (unsigned number = 0; number < folders; ++number)
        if (outputs_in(batch_folder(batch, number)).size() != 4 * batch_pictures)
            return false;
    return true;
}

void empty_batch(const fs::path &batch, unsigned folders)
{
    for (unsigned number = 0; number < folders; ++number)
        empty_outputs(batch_folder(batch, number));
}

double time_one_after_another(const std::string &halve, const fs::path &batch, unsigned folders)
{
    empty_batch(batch, folders);
    const steady::time_point start = steady::now();
    for (unsigned number = 0; number < folders; ++number)
        run_program({halve}, batch_folder(batch, number), {});
    return std::chrono::duration<double>(steady::now() - start).count();
}

// As the README's recipe runs it: parallel starts one halve per folder,
// jobs of them at a time, in job slots numbered from 1. With cpus, each job
// runs on the one CPU of its slot, as taskset gives it.
double time_parallel(const std::string &halve, const fs::path &batch, unsigned folders,
                     unsigned jobs, const std::vector<int> &cpus)
{
    empty_batch(batch, folders);
    std::string job = "cd {} && ";
    if (!cpus.empty()) {
        job += "set --";
        for (const int cpu : cpus)
            job += " " + std::to_string(cpu);
        job += " && shift $(({%} - 1)) && exec taskset -c \"$1\" ";
    } else {
        job += "exec ";
    }
    job += "'" + halve + "' > /dev/null";
    std::vector<std::string> words = {"parallel",           "--will-cite", "-j",
                                      std::to_string(jobs), job,           ":::"};
    for (unsigned number = 0; number < folders; ++number)
        words.push_back(batch_folder(batch, number).string());
    std::vector<char *> arguments = argument_vector(words);
    std::fflush(stdout);
    const steady::time_point start = steady::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot start parallel");
    if (pid == 0) {
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        fail("lost parallel");
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        fail("cannot run GNU parallel: is it installed (apt-get install parallel)?");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("a halve run under parallel failed in " + batch.string());
    if (!batch_complete(batch, folders))
        fail("the batch run under parallel left halves out");
    return seconds;
}

void report_batch(const std::string &halve, const fs::path &batch, const std::vector<int> &cpus)
{
    const unsigned cores = static_cast<unsigned>(cpus.size());
    const unsigned folders = std::min(cores, most_batch_folders);
    make_batch(batch, folders);
    const double alone = time_one_after_another(halve, batch, folders);
    if (!batch_complete(batch, folders))
        fail("the batch run one after another left halves out");
    const double together = time_parallel(halve, batch, folders, folders, {});
    const double pinned =
        time_parallel(halve, batch, folders, folders,
                      std::vector<int>(cpus.begin(), cpus.begin() + static_cast<long>(folders)));
    const std::string jobs = "parallel -j " + std::to_string(folders);
    std::printf("\nbatch: %u folders of %d pictures of 1 MP each, on %s\n", folders, batch_pictures,
                cores_label(cores).c_str());
    std::printf("  %-36s %8.3f s\n", "one folder after the other", alone);
    std::printf("  %-36s %8.3f s  %6.2f x\n", jobs.c_str(), together, alone / together);
    std::printf("  %-36s %8.3f s  %6.2f x\n", (jobs + ", a core each (taskset)").c_str(), pinned,
                alone / pinned);
}

std::string first_line_with(const fs::path &path, const std::string &key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return line.substr(std::min(line.size(), line.find(':') + 1));
    return "";
}

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// What the figures were measured on, since they hold for that machine only.
void print_machine(const std::vector<int> &cpus, const tools &found)
{
    const double memory_kib = std::atof(first_line_with("/proc/meminfo", "MemTotal").c_str());
    std::printf("machine: %s for this benchmark, of %ld online; %s; %.1f GiB; load %s\n",
                cores_label(cpus.size()).c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                trimmed(first_line_with("/proc/cpuinfo", "model name")).c_str(),
                memory_kib / mebibyte, trimmed(read_file("/proc/loadavg").substr(0, 14)).c_str());
    std::printf("halve: %s\nfloor: %s\n", found.halve.c_str(), found.floor.c_str());
    if (found.imagemagick.empty())
        std::printf("ImageMagick: skipped, not installed (apt-get install imagemagick)\n");
    else
        std::printf("ImageMagick: %s\n", found.imagemagick.c_str());
    if (found.vips.empty())
        std::printf("libvips: skipped, not installed (apt-get install libvips-tools)\n");
    else
        std::printf("libvips: %s\n", found.vips.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    if (!mode.empty()) {
        if (mode != "--smoke" && mode != "--batch-only")
            fail("unknown option " + mode);
        --argc;
        ++argv;
    }
    const bool smoke = mode == "--smoke";
    const bool batch_only = mode == "--batch-only";
    if (argc < 4)
        fail("usage: halve_bench [--smoke | --batch-only] HALVE FLOOR FOLDER [ROUNDS "
             "[SIZES...]]");
    const std::string halve = fs::absolute(argv[1]).string();
    const std::string floor = fs::absolute(argv[2]).string();
    const fs::path folder = fs::absolute(argv[3]);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : default_rounds;
    if (rounds < 1)
        fail("ROUNDS must be at least 1");
    std::vector<workload> chosen;
    for (const workload &size : workloads)
        if (argc <= 5 || std::any_of(argv + 5, argv + argc, [&](const char *wanted) {
                return std::string(wanted) == size.name;
            }))
            chosen.push_back(size);
    if (chosen.empty())
        fail("no such size; the sizes are 1, 4, 16, 50 and 16x4");

    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit) || !al_init_image_addon())
        fail("cannot start the image library");
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    const std::vector<int> cpus = allowed_cpus();
    const tools found = find_tools(halve, floor);
    print_machine(cpus, found);
    if (batch_only) {
        report_batch(halve, folder / "batch", cpus);
        return 0;
    }

    const std::vector<contender> contenders = contenders_of(found, cpus);
    bool all_met = true;
    bool all_same = true;
    for (const workload &size : chosen) {
        const measured result =
            measure(contenders, size, folder / folder_name_of(size), cpus, rounds, smoke);
        const verdicts judged = report(contenders, size, result);
        all_met = judged.targets_met && all_met;
        all_same = judged.same_bytes && all_same;
        std::fflush(stdout);
    }
    if (!smoke)
        report_batch(halve, folder / "batch", cpus);
    if (!all_same) {
        std::printf("\nhalve's halves differ from the floor's\n");
        return 2;
    }
    std::printf("\n%s\n", all_met ? "all targets met" : "a target was missed");
    return all_met ? 0 : 1;
}
