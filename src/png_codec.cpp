#include "codec_support.h"

bool register_png_codec()
{
    return true;
}
