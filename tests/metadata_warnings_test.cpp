// The halves of camera-like pictures, and their gain maps, draw no warning
// from exiftool that their source does not draw: every kind of picture
// metadata_sources makes is halved in one run, and exiftool validates all
// of them in one more.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Each file's warnings, by its path from the working folder; every file
// exiftool read has its entry, an empty one when it drew none.
using warnings_by_file = std::map<std::string, names>;

constexpr char gain_maps[] = "gain_maps";

// Writes the gain map, the second picture of an MPF index, of every JPEG
// source and half into gain_maps/, in a folder named as the picture's, so
// that the gain maps are validated too: -ee reads an index's pictures but
// does not validate them.
void extract_gain_maps(const fs::path &work)
{
    for (const char *folder : {"source", "output"})
        fs::create_directories(work / gain_maps / folder);
    command_output("cd '" + work.string() + "' && exiftool -q -q -a -b -W '" + gain_maps +
                   "/%d%f.%s' -MPImage2 source output 2>/dev/null");
}

// -validate finds all that -warning alone finds, and more: the tags a
// format requires, and a maker note's directory that runs past its data.
warnings_by_file validation_of(const fs::path &work)
{
    const std::string listing = command_output(
        "cd '" + work.string() + "' && exiftool -validate -warning -a -ee -s2 " +
        "source output output_png " + gain_maps + "/source " + gain_maps + "/output 2>/dev/null");
    warnings_by_file warnings;
    std::string file;
    for (const std::string &line : lines_of(listing)) {
        if (line.rfind("======== ", 0) == 0) {
            file = line.substr(9);
            warnings[file];
        } else if (line.rfind("Warning: ", 0) == 0 && !file.empty()) {
            warnings[file].insert(line.substr(9));
        }
    }
    return warnings;
}

bool is_alphanumeric(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// A warning with each number standing alone in it (an offset, a size, a
// count) made one, so that a warning naming one, which a half may rightly
// have its own of, is the same warning in the source and in the half. A
// tag's number (0x0128) and the digits of a name (IFD0, int32u) stay, so
// that a warning of another tag or directory is another warning.
std::string kind_of(const std::string &warning)
{
    std::string kind;
    for (std::size_t i = 0; i < warning.size();) {
        std::size_t end = i;
        while (end < warning.size() && std::isdigit(static_cast<unsigned char>(warning[end])))
            ++end;
        const bool alone = end > i && (i == 0 || !is_alphanumeric(warning[i - 1])) &&
                           (end == warning.size() || !is_alphanumeric(warning[end]));
        if (alone) {
            kind += '#';
            i = end;
        } else {
            kind += warning[i++];
        }
    }
    return kind;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// exiftool asks of a JPEG's EXIF tags it does not ask of a PNG's (ExifVersion,
// YCbCrPositioning...); a JPEG half of a PNG carries the EXIF the PNG has
// and invents no tag its camera never wrote.
bool required_of_jpeg_only(const std::string &source, const std::string &half,
                           const std::string &warning)
{
    return ends_with(source, ".png") && ends_with(half, ".jpg") &&
           warning.rfind("Missing required JPEG ", 0) == 0;
}

// Where the halves of a kind lie, and what each is compared with: its
// source, or its source's gain map.
struct half_kind {
    const char *folder;
    const char *extension;
    bool gain_map;
};

constexpr half_kind half_kinds[] = {
    {"output", ".jpg", false}, {"output_png", ".png", false}, {"gain_maps/output", ".jpg", true}};

class MetadataWarnings : public working_folder_test {};

TEST_F(MetadataWarnings, EveryWarningOfAHalfIsOneItsSourceDraws)
{
    if (!exiftool_present()) {
        EXPECT_FALSE(exiftool_required()) << "exiftool is not installed";
        GTEST_SKIP() << "exiftool is not installed (apt-get install libimage-exiftool-perl)";
    }
    ASSERT_EQ(std::system(("'" + std::string(METADATA_SOURCES_PROGRAM) + "' '" BASE_JPEG "' '" +
                           (work / "source").string() + "'")
                              .c_str()),
              0);
    const names sources = names_in(work / "source");
    ASSERT_GT(sources.size(), 20u);
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;

    extract_gain_maps(work);
    ASSERT_GE(names_in(work / gain_maps / "source").size(), 2u);

    const warnings_by_file warnings = validation_of(work);
    for (const std::string &source : sources) {
        const std::string stem = fs::u8path(source).stem().u8string();
        for (const half_kind &kind : half_kinds) {
            const std::string compared = kind.gain_map
                                             ? std::string(gain_maps) + "/source/" + stem + ".jpg"
                                             : "source/" + source;
            if (kind.gain_map && !fs::exists(work / compared))
                continue;
            const auto read = warnings.find(compared);
            ASSERT_NE(read, warnings.end()) << "exiftool did not read " << compared;
            names drawn;
            for (const std::string &warning : read->second)
                drawn.insert(kind_of(warning));
            for (const char *number : {"_01", "_02"}) {
                const std::string half =
                    std::string(kind.folder) + "/" + stem + number + kind.extension;
                SCOPED_TRACE(half);
                EXPECT_TRUE(fs::exists(work / half));
                const auto found = warnings.find(half);
                if (found == warnings.end()) {
                    ADD_FAILURE() << "exiftool did not read it";
                    continue;
                }
                for (const std::string &warning : found->second)
                    if (!required_of_jpeg_only(source, half, warning)) {
                        EXPECT_EQ(drawn.count(kind_of(warning)), 1u) << "new warning: " << warning;
                    }
            }
        }
    }
}

} // namespace
