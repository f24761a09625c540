#ifndef HALVE_CODEC_SUPPORT_H
#define HALVE_CODEC_SUPPORT_H

// What the JPEG and PNG codecs share with each other and no one else.

#include <string>

// Records why the load under way gives no picture, for take_load_failure.
void set_load_failure(std::string reason);

// Each registers its codec's loader and saver for its extensions.
bool register_jpeg_codec();
bool register_png_codec();

#endif
