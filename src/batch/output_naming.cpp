#include "batch/output_naming.h"

#include "codec/codecs.h"

namespace {

constexpr char top_suffix[] = "_01";
constexpr char bottom_suffix[] = "_02";

} // namespace

std::string lower_ascii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<const char *> passes_for(const std::string &name)
{
    std::vector<const char *> passes;
    for (const char *extension : jpeg_extensions)
        if (name.find(extension) != std::string::npos)
            passes.push_back(extension);
    return passes;
}

output_names outputs_for(const std::string &name, const std::string &extension)
{
    const std::string base = name.substr(0, name.size() - extension.size());
    const std::string jpeg_prefix = std::string(jpeg_folder) + "/";
    const std::string png_prefix = std::string(png_folder) + "/";
    return {jpeg_prefix + base + top_suffix + extension,
            jpeg_prefix + base + bottom_suffix + extension,
            png_prefix + base + top_suffix + png_extension,
            png_prefix + base + bottom_suffix + png_extension};
}
