/*
 * Matches JPEG extensions anywhere in an entry's name, not just at its end, and builds the four
 * output paths for a match. outputs_for copies the name as given, so it must be lowered
 * beforehand.
 */
#include "batch/output_naming.h"

#include "codec/codecs.h"

#include <cstring>

namespace {

constexpr char top_suffix[] = "_01";
constexpr char bottom_suffix[] = "_02";

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name, lowered, holds extension, which is lower case.
bool holds(const std::string &name, const char *extension)
{
    const std::size_t length = std::strlen(extension);
    // Adding length to at, rather than subtracting it from the size, avoids unsigned wrap-around
    // when the name is shorter than the extension.
    for (std::size_t at = 0; at + length <= name.size(); ++at) {
        std::size_t i = 0;
        while (i < length && lowered(name[at + i]) == extension[i])
            ++i;
        if (i == length)
            return true;
    }
    return false;
}

} // namespace

std::string lower_ascii(std::string text)
{
    for (char &c : text)
        c = lowered(c);
    return text;
}

bool names_a_picture(const std::string &name)
{
    for (const char *extension : jpeg_extensions)
        if (holds(name, extension))
            return true;
    return false;
}

std::vector<const char *> passes_for(const std::string &name)
{
    std::vector<const char *> passes;
    for (const char *extension : jpeg_extensions)
        if (holds(name, extension))
            passes.push_back(extension);
    return passes;
}

output_names outputs_for(const std::string &name, const std::string &extension)
{
    // Cuts by length, wherever the match was: "a.jpg.bak" with ".jpg" leaves "a.jpg", giving
    // "output/a.jpg_01.jpg". The name must be no shorter than the extension, which holds for those
    // from passes_for.
    const std::string base = name.substr(0, name.size() - extension.size());
    const std::string jpeg_prefix = std::string(jpeg_folder) + "/";
    const std::string png_prefix = std::string(png_folder) + "/";
    return {jpeg_prefix + base + top_suffix + extension,
            jpeg_prefix + base + bottom_suffix + extension,
            png_prefix + base + top_suffix + png_extension,
            png_prefix + base + bottom_suffix + png_extension};
}
