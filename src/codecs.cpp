#include "codecs.h"

#include "codec_support.h"
#include "lower_ascii.h"

#include <optional>
#include <utility>

namespace {

// The tool has one thread, and a load's failure is read right after it.
std::string load_failure;
picture_metadata loaded_metadata;
std::vector<std::string> metadata_reasons;
std::optional<picture_metadata> metadata_to_save;

} // namespace

void set_load_failure(std::string reason)
{
    load_failure = std::move(reason);
}

std::string take_load_failure()
{
    return std::exchange(load_failure, std::string());
}

void set_loaded_metadata(picture_metadata metadata, std::vector<std::string> reasons)
{
    loaded_metadata = std::move(metadata);
    metadata_reasons = std::move(reasons);
}

picture_metadata take_loaded_metadata()
{
    return std::exchange(loaded_metadata, picture_metadata());
}

std::vector<std::string> take_metadata_reasons()
{
    return std::exchange(metadata_reasons, std::vector<std::string>());
}

void set_save_metadata(const picture_metadata &metadata)
{
    metadata_to_save = metadata;
}

void clear_save_metadata()
{
    metadata_to_save.reset();
}

const picture_metadata *save_metadata()
{
    return metadata_to_save ? &*metadata_to_save : nullptr;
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
