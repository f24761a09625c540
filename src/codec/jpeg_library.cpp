#include "codec/jpeg_library.h"

#include <jerror.h>

namespace {

error_manager &errors_of(j_common_ptr cinfo)
{
    return *reinterpret_cast<error_manager *>(cinfo->err);
}

// Takes the codec's words for what stopped it, and leaves the codec for
// the setjmp of whoever called it.
[[noreturn]] void stop_codec(j_common_ptr cinfo)
{
    error_manager &errors = errors_of(cinfo);
    cinfo->err->format_message(cinfo, errors.text);
    std::longjmp(errors.jump, 1);
}

// Warnings that say something odd about a header but nothing about the
// picture's data; libjpeg decodes on as if nothing happened.
bool is_harmless(int code)
{
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

// Every other warning means the data is corrupt or cut short, and
// libjpeg would go on to make up what it could not read: stop instead.
void take_message(j_common_ptr cinfo, int level)
{
    const bool warning = level < 0;
    if (!warning)
        return;
    if (!is_harmless(cinfo->err->msg_code))
        stop_codec(cinfo);
    ++cinfo->err->num_warnings;
}

void print_nothing(j_common_ptr) {}

} // namespace

jpeg_error_mgr *use_error_manager(error_manager &errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stop_codec;
    errors.pub.emit_message = take_message;
    errors.pub.output_message = print_nothing;
    errors.text[0] = '\0';
    return &errors.pub;
}

bool is_memory_error(int code)
{
    return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
           code == JERR_TFILE_CREATE || code == JERR_TFILE_READ || code == JERR_TFILE_SEEK ||
           code == JERR_TFILE_WRITE || code == JERR_EMS_READ || code == JERR_EMS_WRITE ||
           code == JERR_XMS_READ || code == JERR_XMS_WRITE;
}

bool is_unsupported(int code)
{
    return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED ||
           code == JERR_NOT_COMPILED || code == JERR_ARITH_NOTIMPL || code == JERR_IMAGE_TOO_BIG;
}
