#include "deflate/deflate_stream.h"
#include "deflate/png_idat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

// What the streaming deflate allocates at most, counted by this program's
// own operator new, against the bound it states for itself.

namespace {

// Bytes the program holds, and the most it held since the last reset.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> most_held{0};

// Every block carries its size in front, in a header that keeps the
// alignment new gives.
constexpr std::size_t header = alignof(std::max_align_t);

void *counted_allocation(std::size_t size)
{
    void *block = std::malloc(size + header);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(block) = size;
    const std::size_t now = held += size;
    std::size_t most = most_held.load();
    while (now > most && !most_held.compare_exchange_weak(most, now)) {
    }
    return static_cast<char *>(block) + header;
}

void counted_release(void *pointer)
{
    if (!pointer)
        return;
    void *block = static_cast<char *>(pointer) - header;
    held -= *static_cast<std::size_t *>(block);
    std::free(block);
}

// The most the call held beyond what was held before it.
std::size_t peak_of(const std::function<void()> &call)
{
    const std::size_t before = held.load();
    most_held = before;
    call();
    return most_held.load() - before;
}

void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

// A picture's rows with what makes photos cost: gradients and grain.
std::vector<unsigned char> photo(std::size_t width, std::size_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 4; ++c)
                pixels[(y * width + x) * 4 + c] = static_cast<unsigned char>(
                    c == 3 ? 255 : (x * (c + 1) + y * (3 - c)) / 7 + random() % 9);
    return pixels;
}

const stream_sink discard = [](const unsigned char *, std::size_t) { return true; };

} // namespace

void *operator new(std::size_t size)
{
    return counted_allocation(size);
}

void *operator new[](std::size_t size)
{
    return counted_allocation(size);
}

void operator delete(void *pointer) noexcept
{
    counted_release(pointer);
}

void operator delete[](void *pointer) noexcept
{
    counted_release(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    counted_release(pointer);
}

void operator delete[](void *pointer, std::size_t) noexcept
{
    counted_release(pointer);
}

// Whatever the input's size, the stream holds no more than its bound, and
// the bound does not grow with the input.
TEST(DeflateMemory, StreamHoldsNoMoreThanItsBound)
{
    struct plan_case {
        stream_plan plan;
        std::size_t size;
    };
    const std::size_t row = 1001 * 4 + 1;
    const plan_case cases[] = {
        {{256 * 1024, 1, row}, 3 * 1024 * 1024},  {{256 * 1024, 4, row}, 3 * 1024 * 1024},
        {{256 * 1024, 4, row}, 12 * 1024 * 1024}, {{64 * 1024, 7, 1}, 5 * 1024 * 1024},
        {{1024 * 1024, 2, row}, 9 * 1024 * 1024},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.plan.pieces) + " pieces of " +
                     std::to_string(c.plan.piece_bytes) + ", " + std::to_string(c.size) + " bytes");
        const std::vector<unsigned char> pixels = photo(1001, c.size / 4004 + 1, 3);
        const stream_source source = [&](std::size_t begin, std::size_t end, unsigned char *out,
                                         const run_tasks &) {
            std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(begin),
                      pixels.begin() + static_cast<std::ptrdiff_t>(end), out);
        };
        const std::uint64_t bound = deflate_stream_memory(c.plan, 15);
        const std::size_t peak = peak_of([&] {
            EXPECT_TRUE(deflate_streaming(source, c.size, {}, {15, true}, "xx", c.plan, run_in_turn,
                                          discard));
        });
        EXPECT_LE(peak, bound);
        // Below that, not far: the bound counts what is held.
        EXPECT_GE(peak, bound / 8);
    }
}

// A PNG half's image data, made from its rows, holds no more than
// png_deflate_memory and png_row_memory say, however tall the half.
TEST(DeflateMemory, PngImageDataHoldsNoMoreThanItsBound)
{
    for (const std::size_t height : {301u, 1777u})
        for (const unsigned segments : {1u, 3u, 16u}) {
            SCOPED_TRACE(std::to_string(height) + " rows, " + std::to_string(segments) +
                         " segments");
            const std::size_t width = 1531;
            const std::vector<unsigned char> pixels = photo(width, height, 5);
            const png_row_source rows = [&](std::size_t y, unsigned char *) {
                return pixels.data() + y * width * 4;
            };
            const std::size_t peak = peak_of([&] {
                EXPECT_TRUE(stream_png_image(width, height, rows, run_in_turn, segments, discard));
            });
            EXPECT_LE(peak, png_deflate_memory(segments) + png_row_memory(width * 4 + 1, height));
        }
}
