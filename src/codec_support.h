#ifndef HALVE_CODEC_SUPPORT_H
#define HALVE_CODEC_SUPPORT_H

// What the JPEG and PNG codecs share with each other and no one else.

#include "metadata.h"

#include <string>
#include <vector>

// Records why the load under way gives no picture, for take_load_failure.
void set_load_failure(std::string reason);
// Records what the load under way found besides the pixels, for
// take_loaded_metadata and take_metadata_reasons.
void set_loaded_metadata(picture_metadata metadata, std::vector<std::string> reasons);
// What a saver writes besides the pixels; nothing when it is null.
const picture_metadata *save_metadata();

// Each registers its codec's loader and saver for its extensions.
bool register_jpeg_codec();
bool register_png_codec();

#endif
