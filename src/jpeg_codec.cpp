#include "codec_support.h"

bool register_jpeg_codec()
{
    return true;
}
