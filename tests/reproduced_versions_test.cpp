#include "codec/png_image_data.h"
#include "deflate/reproduced_versions.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// What zlibCompileFlags() says of Debian's 64-bit zlib: sizes only.
constexpr unsigned long plain_flags = 0xa9;

struct versions_case {
    const char *zlib;
    unsigned long zlib_flags;
    unsigned long libpng;
    bool reproduced;
};

// Only the zlib releases whose deflate writes 1.2.13's bytes, with the
// libpng releases whose filters and chunks are 1.6.39's: a near name, a
// development version, another deflate that answers as zlib, a zlib built
// to parse otherwise, or a libpng before or past those leaves the image data
// to the libraries.
TEST(ReproducedVersions, TakesOnlyTheZlibAndLibpngWhoseBytesOurDeflateWrites)
{
    const std::vector<versions_case> cases = {
        {"1.2.13", plain_flags, 10639, true},
        {"1.3", plain_flags, 10639, true},
        {"1.3.1", plain_flags, 10639, true},
        {"1.3.1", plain_flags | zlib_fastest_flag, 10639, false},
        {"1.2.13", 1ul << 8, 10639, true}, // ZLIB_DEBUG changes no byte
        {"1.2.13", plain_flags, 10640, true},
        {"1.3.1", plain_flags, 10648, true}, // Debian 13's pair
        {"1.3", plain_flags, 10643, true},   // Ubuntu 24.04's
        {"1.3.1", plain_flags, 10658, true},
        {"1.3.1", plain_flags, 10659, false},
        {"1.3.1", plain_flags, 10700, false},
        {"1.2.13", plain_flags, 10638, false},
        {"1.2.13", plain_flags, 10537, false},
        {"1.2.12", plain_flags, 10639, false},
        {"1.2.13.1", plain_flags, 10639, false},
        {"1.3.0.1", plain_flags, 10639, false},
        {"1.3.2", plain_flags, 10639, false},
        {"1.3.1.zlib-ng", plain_flags, 10639, false},
        {"1.2.11", plain_flags, 10639, false},
        {"1.2.1", plain_flags, 10639, false},
        {"1.3.", plain_flags, 10639, false},
        {"", plain_flags, 10639, false},
        {nullptr, plain_flags, 10639, false},
    };
    for (const versions_case &c : cases) {
        SCOPED_TRACE(std::string("zlib ") + (c.zlib ? c.zlib : "(none)") + ", libpng " +
                     std::to_string(c.libpng) + ", flags " + std::to_string(c.zlib_flags));
        EXPECT_EQ(reproduces_libraries(c.zlib, c.zlib_flags, c.libpng), c.reproduced);
    }
}

// The line names the libraries as they answer at run time, not as the
// headers were when the tool was built, and which deflate writes the halves.
TEST(ReproducedVersions, TheCompressionLineNamesTheLibrariesInUse)
{
    const std::string line = png_compression_line();
    const std::string libraries =
        std::string("zlib ") + zlibVersion() + ", libpng " + png_get_libpng_ver(nullptr) + ": ";
    EXPECT_EQ(line.substr(0, libraries.size()), libraries);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const bool ours = line.find("own deflate,") != std::string::npos;
    EXPECT_EQ(ours,
              reproduces_libraries(zlibVersion(), zlibCompileFlags(), png_access_version_number()));
    EXPECT_EQ(ours, own_deflate_matches_libraries());
}

} // namespace
