// halve_bench: measures halve against halve_floor, the image library's own
// cost for the same job, on photo-like pictures it makes itself.
//
//   halve_bench [--smoke | --batch-only] HALVE FLOOR FOLDER [ROUNDS [MEGAPIXELS...]]
//
// For each size, halve and the floor each halve the same picture in a
// working folder of their own under FOLDER, ROUNDS times (small pictures
// more often), taking turns to go first so that a slow spell of the machine
// falls on both. Then one
// picture's time is broken down inside this process, through halve's own
// routines. Last, a batch of folders is halved one folder after the other
// and then with GNU parallel, one halve per core. Exits 1 when a target is
// missed.
//
// --smoke runs exactly ROUNDS rounds and no batch, to prove the benchmark
// works; --batch-only measures the batch alone.

#include "atomic_save.h"
#include "image_library.h"
#include "picture_file.h"
#include "split_image.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <fcntl.h>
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
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

struct picture_size {
    int megapixels; // as the size is named
    int width;
    int height;
};

// Camera-like 4:3 sizes.
constexpr picture_size sizes[] = {
    {1, 1152, 864}, {4, 2304, 1728}, {16, 4608, 3456}, {50, 8160, 6120}};

constexpr int default_rounds = 5;
// Small pictures take less than a second a run, where one hiccup of a shared
// machine weighs heavily, so their rounds go on until this much time was
// spent on the size, up to most_rounds.
constexpr double steady_seconds = 60;
constexpr int most_rounds = 25;
constexpr double time_target = 1.08;   // halve's time over the floor's
constexpr double memory_extra = 40;    // MiB beyond two decoded pictures
constexpr double growth_target = 1.25; // time per MP at 50 MP over that at 4 MP
constexpr char picture_name[] = "photo.jpg";
// The batch: as many folders as cores, at most this many, each holding
// batch_pictures copies of the 1 MP picture.
constexpr unsigned most_batch_folders = 16;
constexpr int batch_pictures = 4;
const char *const outputs[] = {"output/photo_01.jpg", "output/photo_02.jpg",
                               "output_png/photo_01.png", "output_png/photo_02.png"};

constexpr double mebibyte = 1024.0 * 1024.0;

double megapixels_of(const picture_size &size)
{
    return static_cast<double>(size.width) * size.height / 1e6;
}

double decoded_mib(const picture_size &size)
{
    return static_cast<double>(size.width) * size.height * 4 / mebibyte;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "halve_bench: %s\n", what.c_str());
    std::exit(2);
}

unsigned char clamp_byte(double value)
{
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A picture with what makes photos cost: broad gradients, fine texture,
// edges and sensor-like noise, so neither encoder finds it easy.
void make_picture(const picture_size &size, const fs::path &path)
{
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(size.width, size.height);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_WITH_ALPHA);
    if (!bitmap)
        fail("cannot make a " + std::to_string(size.width) + "x" + std::to_string(size.height) +
             " picture");
    const ALLEGRO_LOCKED_REGION *region =
        al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    std::uint32_t noise = 12345;
    for (int y = 0; y < size.height; ++y) {
        auto *pixel = static_cast<unsigned char *>(region->data) + y * region->pitch;
        const double fy = static_cast<double>(y) / size.height;
        for (int x = 0; x < size.width; ++x, pixel += 4) {
            const double fx = static_cast<double>(x) / size.width;
            const double texture = 14 * std::sin(x * 0.71) * std::sin(y * 1.13);
            const double edge = ((x / 97 + y / 61) % 5 == 0) ? 35 : 0;
            noise = noise * 1664525u + 1013904223u;
            const double grain = static_cast<double>(noise >> 27) - 16;
            pixel[0] = clamp_byte(40 + 150 * fx + 40 * fy + texture + edge + grain);
            pixel[1] = clamp_byte(60 + 120 * fy + 30 * std::sin(9 * fx) + texture + grain);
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

void make_working_folder(const fs::path &folder, const fs::path &picture)
{
    fs::create_directories(folder / "source");
    fs::create_directories(folder / "output");
    fs::create_directories(folder / "output_png");
    fs::copy_file(picture, folder / "source" / picture_name, fs::copy_options::overwrite_existing);
}

void remove_outputs(const fs::path &folder)
{
    for (const char *output : outputs)
        fs::remove(folder / output);
}

struct run {
    double seconds;
    double peak_mib;
};

// Runs program in folder with its output discarded; the time includes
// starting and ending the process, as a user would see it.
run time_program(const std::string &program, const fs::path &folder)
{
    remove_outputs(folder);
    // A child would otherwise write out what is still in our buffer again.
    std::fflush(stdout);
    const steady::time_point start = steady::now();
    const pid_t pid = fork();
    if (pid < 0)
        fail("cannot start " + program);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout))
            _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail("lost " + program);
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(program + " failed in " + folder.string());
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both encoders are deterministic, so equal halves give equal files.
void check_same_outputs(const fs::path &halve_folder, const fs::path &floor_folder)
{
    for (const char *output : outputs) {
        const std::string written = read_file(halve_folder / output);
        if (written.empty() || written != read_file(floor_folder / output))
            fail(std::string(output) + " differs between halve and the floor");
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

const char *verdict(bool pass)
{
    return pass ? "pass" : "FAIL";
}

struct measured {
    std::vector<double> halve_seconds, halve_peaks, floor_seconds, floor_peaks;
};

measured compare(const std::string &halve, const std::string &floor, const fs::path &folder,
                 int rounds, bool exact_rounds)
{
    const fs::path halve_folder = folder / "halve";
    const fs::path floor_folder = folder / "floor";
    measured result;
    const steady::time_point start = steady::now();
    const auto spent = [&] { return std::chrono::duration<double>(steady::now() - start).count(); };
    for (int round = 0;
         round < rounds || (!exact_rounds && round < most_rounds && spent() < steady_seconds);
         ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool halve_turn = (round + turn) % 2 == 0;
            const run one =
                time_program(halve_turn ? halve : floor, halve_turn ? halve_folder : floor_folder);
            (halve_turn ? result.halve_seconds : result.floor_seconds).push_back(one.seconds);
            (halve_turn ? result.halve_peaks : result.floor_peaks).push_back(one.peak_mib);
        }
        if (round == 0)
            check_same_outputs(halve_folder, floor_folder);
    }
    return result;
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

// Seconds spent in each step of halving one picture, as halve takes them.
struct breakdown {
    double load = 0;
    double drawing = 0;
    double jpeg_saves = 0;
    double png_saves = 0;
    double syncing = 0; // part of the saves
};

double since(steady::time_point &mark)
{
    const steady::time_point now = steady::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
}

// The seconds that making the four outputs in folder last across power
// loss takes, as each save does it: a file of each output's bytes, freshly
// written, is synced, renamed and its folder synced.
double time_syncs(const fs::path &folder)
{
    double seconds = 0;
    for (const char *output : outputs) {
        const fs::path copy = (folder / output).parent_path() / ".sync-probe";
        const fs::path renamed = (folder / output).parent_path() / ".sync-probe-renamed";
        fs::copy_file(folder / output, copy, fs::copy_options::overwrite_existing);
        const int fd = open(copy.c_str(), O_WRONLY);
        const int folder_fd = open(copy.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || folder_fd < 0)
            fail("cannot open " + copy.string());
        const steady::time_point start = steady::now();
        const bool synced = fsync(fd) == 0 && std::rename(copy.c_str(), renamed.c_str()) == 0 &&
                            fsync(folder_fd) == 0;
        seconds += std::chrono::duration<double>(steady::now() - start).count();
        close(fd);
        close(folder_fd);
        fs::remove(renamed);
        if (!synced)
            fail("cannot sync " + copy.string());
    }
    return seconds;
}

breakdown break_down(const fs::path &folder)
{
    const fs::path source = folder / "source" / picture_name;
    breakdown spent;
    steady::time_point mark = steady::now();
    const bitmap_ptr picture = load_picture(source.string());
    if (!picture)
        fail("cannot load " + source.string());
    spent.load = since(mark);
    const int rows = al_get_bitmap_height(picture.get()) / 2;
    for (int pass = 0; pass < 2; ++pass) {
        const fs::path top_path = folder / outputs[pass * 2];
        const fs::path bottom_path = folder / outputs[pass * 2 + 1];
        bitmap_ptr top = cut_half(picture.get(), 0, rows, top_path.string());
        bitmap_ptr bottom = cut_half(picture.get(), rows, rows, bottom_path.string());
        spent.drawing += since(mark);
        if (!top || !bottom || !save_bitmap_atomically(top.get(), top_path.string()) ||
            !save_bitmap_atomically(bottom.get(), bottom_path.string()))
            fail("cannot save the halves in " + folder.string());
        (pass == 0 ? spent.jpeg_saves : spent.png_saves) += since(mark);
    }
    spent.syncing = time_syncs(folder);
    return spent;
}

void print_breakdown(const breakdown &spent)
{
    const double total = spent.load + spent.drawing + spent.jpeg_saves + spent.png_saves;
    const std::pair<const char *, double> steps[] = {{"load (read, check, decode)", spent.load},
                                                     {"drawing the four halves", spent.drawing},
                                                     {"two JPEG saves", spent.jpeg_saves},
                                                     {"two PNG saves", spent.png_saves}};
    std::printf("  where one picture's time goes, in one process:\n");
    for (const auto &[step, seconds] : steps)
        std::printf("    %-28s %8.3f s  %5.1f %%\n", step, seconds, 100 * seconds / total);
    std::printf("    %-28s %8.3f s\n", "all", total);
    std::printf("    %-28s %8.3f s  %5.1f %%\n", "of the saves, syncing", spent.syncing,
                100 * spent.syncing / total);
}

// The median of halve's time over the floor's in the same round. The two
// runs of a round follow each other, so a slow spell of a shared machine
// mostly falls on both and cancels, where the ratio of the two medians can
// still pair a slow run with a fast one.
double paired_ratio(const measured &result)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < result.halve_seconds.size(); ++round)
        ratios.push_back(result.halve_seconds[round] / result.floor_seconds[round]);
    return median(ratios);
}

bool report_size(const picture_size &size, const measured &result)
{
    const double mp = megapixels_of(size);
    const double memory_limit = 2 * decoded_mib(size) + memory_extra;
    const double halve_seconds = median(result.halve_seconds);
    const double floor_seconds = median(result.floor_seconds);
    const double halve_peak = maximum(result.halve_peaks);
    const double ratio = paired_ratio(result);
    std::printf("\n%d MP: %dx%d (%.2f MP, %.1f MiB decoded), median of %zu rounds\n",
                size.megapixels, size.width, size.height, mp, decoded_mib(size),
                result.halve_seconds.size());
    std::printf("  %-8s %10s %12s %10s\n", "", "median s", "peak MiB", "s per MP");
    std::printf("  %-8s %10.3f %12.1f %10.4f\n", "halve", halve_seconds, halve_peak,
                halve_seconds / mp);
    std::printf("  %-8s %10.3f %12.1f %10.4f\n", "floor", floor_seconds,
                maximum(result.floor_peaks), floor_seconds / mp);
    std::printf("  halve runs, s:%s\n", list_of(result.halve_seconds).c_str());
    std::printf("  floor runs, s:%s\n", list_of(result.floor_seconds).c_str());
    const bool fast = ratio <= time_target;
    const bool small = halve_peak <= memory_limit;
    std::printf("  time:   halve / floor = %.3f in the medians, %.3f round by round (target <= "
                "%.2f): %s\n",
                halve_seconds / floor_seconds, ratio, time_target, verdict(fast));
    std::printf("  memory: halve peak %.1f MiB (target <= 2 x %.1f + %.0f = %.1f MiB): %s\n",
                halve_peak, decoded_mib(size), memory_extra, memory_limit, verdict(small));
    return fast && small;
}

fs::path batch_folder(const fs::path &batch, unsigned number)
{
    return batch / ("folder " + std::to_string(number));
}

void make_batch(const fs::path &batch, unsigned folders)
{
    fs::create_directories(batch);
    const fs::path picture = batch / picture_name;
    make_picture(sizes[0], picture);
    for (unsigned number = 0; number < folders; ++number) {
        const fs::path folder = batch_folder(batch, number);
        fs::remove_all(folder);
        make_working_folder(folder, picture);
        for (int copy = 1; copy < batch_pictures; ++copy)
            fs::copy_file(picture, folder / "source" / ("photo" + std::to_string(copy) + ".jpg"));
    }
}

bool batch_complete(const fs::path &batch, unsigned folders)
{
    for (unsigned number = 0; number < folders; ++number) {
        const fs::path folder = batch_folder(batch, number);
        for (const fs::path &output : {fs::path("output"), fs::path("output_png")}) {
            const auto halves = std::distance(fs::directory_iterator(folder / output), {});
            if (halves != 2 * batch_pictures)
                return false;
        }
    }
    return true;
}

void empty_batch(const fs::path &batch, unsigned folders)
{
    for (unsigned number = 0; number < folders; ++number)
        for (const char *output : {"output", "output_png"})
            for (const fs::directory_entry &half :
                 fs::directory_iterator(batch_folder(batch, number) / output))
                fs::remove(half.path());
}

double time_one_after_another(const std::string &halve, const fs::path &batch, unsigned folders)
{
    empty_batch(batch, folders);
    const steady::time_point start = steady::now();
    for (unsigned number = 0; number < folders; ++number)
        time_program(halve, batch_folder(batch, number));
    return std::chrono::duration<double>(steady::now() - start).count();
}

// As the README's recipe runs it: parallel starts one halve per folder,
// jobs of them at a time.
double time_parallel(const std::string &halve, const fs::path &batch, unsigned folders,
                     unsigned jobs)
{
    empty_batch(batch, folders);
    std::vector<std::string> words = {"parallel",
                                      "--will-cite",
                                      "-j",
                                      std::to_string(jobs),
                                      "cd {} && exec '" + halve + "' > /dev/null",
                                      ":::"};
    for (unsigned number = 0; number < folders; ++number)
        words.push_back(batch_folder(batch, number).string());
    std::vector<char *> arguments;
    for (std::string &word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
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
    return seconds;
}

void report_batch(const std::string &halve, const fs::path &batch)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned folders = std::min(cores, most_batch_folders);
    make_batch(batch, folders);
    const double alone = time_one_after_another(halve, batch, folders);
    if (!batch_complete(batch, folders))
        fail("the batch run one after another left halves out");
    const double together = time_parallel(halve, batch, folders, folders);
    if (!batch_complete(batch, folders))
        fail("the batch run under parallel left halves out");
    std::printf("\nbatch: %u folders of %d pictures of 1 MP each, on %u cores\n", folders,
                batch_pictures, cores);
    std::printf("  %-28s %8.3f s\n", "one folder after the other", alone);
    std::printf("  %-28s %8.3f s\n", ("parallel -j " + std::to_string(folders)).c_str(), together);
    std::printf("  %-28s %8.2f x\n", "speed-up", alone / together);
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
             "[MEGAPIXELS...]]");
    const std::string halve = fs::absolute(argv[1]).string();
    const std::string floor = fs::absolute(argv[2]).string();
    const fs::path folder = fs::absolute(argv[3]);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : default_rounds;
    if (rounds < 1)
        fail("ROUNDS must be at least 1");
    std::vector<picture_size> chosen;
    for (const picture_size &size : sizes)
        if (argc <= 5 || std::any_of(argv + 5, argv + argc, [&](const char *wanted) {
                return std::atoi(wanted) == size.megapixels;
            }))
            chosen.push_back(size);
    if (chosen.empty())
        fail("no such size; the sizes are 1, 4, 16 and 50");

    if (!start_image_library().empty())
        fail("cannot start the image library");
    if (batch_only) {
        report_batch(halve, folder / "batch");
        return 0;
    }

    bool all_pass = true;
    std::map<int, double> seconds_per_mp;
    for (const picture_size &size : chosen) {
        const fs::path size_folder = folder / (std::to_string(size.megapixels) + "mp");
        const fs::path picture = size_folder / picture_name;
        fs::create_directories(size_folder);
        make_picture(size, picture);
        make_working_folder(size_folder / "halve", picture);
        make_working_folder(size_folder / "floor", picture);

        const measured result = compare(halve, floor, size_folder, rounds, smoke);
        all_pass = report_size(size, result) && all_pass;
        seconds_per_mp[size.megapixels] = median(result.halve_seconds) / megapixels_of(size);
        print_breakdown(break_down(size_folder / "halve"));
        std::fflush(stdout);
    }

    if (seconds_per_mp.count(4) && seconds_per_mp.count(50)) {
        const double growth = seconds_per_mp[50] / seconds_per_mp[4];
        const bool linear = growth <= growth_target;
        std::printf("\ngrowth: time per MP at 50 MP / at 4 MP = %.3f (target <= %.2f): %s\n",
                    growth, growth_target, verdict(linear));
        all_pass = all_pass && linear;
    }
    if (!smoke)
        report_batch(halve, folder / "batch");
    std::printf("\n%s\n", all_pass ? "all targets met" : "a target was missed");
    return all_pass ? 0 : 1;
}
