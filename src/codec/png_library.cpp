#include "codec/png_library.h"

#include "sys/fault_injection.h"

#include <cstdlib>
#include <cstring>

namespace {

// A warning about the image data itself means its pixels are not sound.
constexpr const char *image_data_chunk = "IDAT: ";

png_session *session_of_error(png_structp png)
{
    return static_cast<png_session *>(png_get_error_ptr(png));
}

void keep_message(png_session &session, png_const_charp message)
{
    std::strncpy(session.message, message, sizeof session.message - 1);
    session.message[sizeof session.message - 1] = '\0';
}

} // namespace

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    png_session *session = session_of_error(png);
    keep_message(*session, message);
    std::longjmp(session->jump, 1);
}

// Warnings about metadata (a misplaced or invalid ancillary chunk, an odd
// colour profile) leave the pixels as the library's loader gives them and
// are dropped; one about the image data is kept to refuse the picture.
void on_warning(png_structp png, png_const_charp message)
{
    png_session *session = session_of_error(png);
    if (!session->image_data_warned &&
        std::strncmp(message, image_data_chunk, std::strlen(image_data_chunk)) == 0) {
        keep_message(*session, message);
        session->image_data_warned = true;
    }
}

png_voidp allocate(png_structp png, png_alloc_size_t bytes)
{
    void *block = allocation_fails() ? nullptr : std::malloc(bytes);
    if (!block)
        static_cast<png_session *>(png_get_mem_ptr(png))->out_of_memory = true;
    return block;
}

void release(png_structp, png_voidp block)
{
    std::free(block);
}
