#include "sys/system.h"

std::filesystem::path path_of(const std::string &text)
{
    return std::filesystem::u8path(text);
}

std::string text_of(const std::filesystem::path &path)
{
    return path.u8string();
}
