#include "codecs.h"

#include "codec_support.h"
#include "lower_ascii.h"

#include <utility>

namespace {

// The tool has one thread, and a load's failure is read right after it.
std::string load_failure;

} // namespace

void set_load_failure(std::string reason)
{
    load_failure = std::move(reason);
}

std::string take_load_failure()
{
    return std::exchange(load_failure, std::string());
}

bool register_codecs()
{
    return register_jpeg_codec() && register_png_codec();
}

int saving_format_for(const std::string &path)
{
    const std::string extension = lowered_extension(path);
    for (const char *jpeg : jpeg_extensions)
        if (extension == jpeg)
            return jpeg_pixel_format;
    return extension == png_extension ? png_pixel_format : ALLEGRO_PIXEL_FORMAT_ANY_WITH_ALPHA;
}
