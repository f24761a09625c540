#include "deflate/deflate_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// LEN and NLEN before a stored block's bytes.
constexpr std::size_t stored_length_bytes = 4;
// The join is cut into about this many pieces, each at least this many bytes.
constexpr std::size_t join_pieces = 64;
constexpr std::size_t join_piece_bytes = 256 * 1024;

// Lays out bits[0, count) at bit offset start of out. The byte start falls
// in, when start is not on a byte, belongs to the block before and is left
// alone: first_bits tells what to add to it. The last byte written gets
// zeros above the bits.
unsigned char place_bits(unsigned char *out, std::size_t start, const unsigned char *bits,
                         std::size_t count)
{
    const unsigned shift = start % 8;
    unsigned char *to = out + start / 8;
    const std::size_t bytes = (count + 7) / 8;
    if (shift == 0) {
        std::memcpy(to, bits, bytes);
        return 0;
    }
    const std::size_t end = (start + count + 7) / 8 - start / 8;
    for (std::size_t j = 1; j < end; ++j) {
        const unsigned low = bits[j - 1] >> (8 - shift);
        const unsigned high = j < bytes ? bits[j] << shift : 0;
        to[j] = static_cast<unsigned char>(low | high);
    }
    return static_cast<unsigned char>(bits[0] << shift);
}

// Where each block starts, in bits, and after them where the stream ends.
std::vector<std::size_t> block_starts(const std::vector<block_bits> &blocks, std::size_t first_bit)
{
    std::vector<std::size_t> starts;
    starts.reserve(blocks.size() + 1);
    std::size_t position = first_bit;
    for (const block_bits &block : blocks) {
        starts.push_back(position);
        if (block.stored)
            position = (position + block.bit_count + 7) / 8 * 8 +
                       8 * (stored_length_bytes + block.stored_size);
        else
            position += block.bit_count;
    }
    starts.push_back(position);
    return starts;
}

// Lays out one block; returns the bits to add to the byte it starts in.
unsigned char place_block(const block_bits &block, std::size_t start, unsigned char *out)
{
    const unsigned char first = place_bits(out, start, block.bytes.data(), block.bit_count);
    if (!block.stored)
        return first;
    unsigned char *to = out + (start + block.bit_count + 7) / 8;
    const std::size_t size = block.stored_size;
    const unsigned char lengths[stored_length_bytes] = {
        static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(~size), static_cast<unsigned char>(~size >> 8)};
    std::memcpy(to, lengths, stored_length_bytes);
    if (size != 0)
        std::memcpy(to + stored_length_bytes, block.stored, size);
    return first;
}

} // namespace

std::size_t joined_size(const std::vector<block_bits> &blocks)
{
    return (joined_bits(blocks, 0) + 7) / 8;
}

std::size_t joined_bits(const std::vector<block_bits> &blocks, std::size_t first_bit)
{
    return block_starts(blocks, first_bit).back();
}

void join_blocks(const std::vector<block_bits> &blocks, unsigned char *out, const run_tasks &run)
{
    join_blocks(blocks, 0, out, run);
}

void join_blocks(const std::vector<block_bits> &blocks, std::size_t first_bit, unsigned char *out,
                 const run_tasks &run)
{
    const std::vector<std::size_t> starts = block_starts(blocks, first_bit);
    const std::size_t total = (starts.back() + 7) / 8;
    const std::size_t piece_bytes = std::max(join_piece_bytes, total / join_pieces + 1);
    std::vector<unsigned char> first_bits(blocks.size());
    std::vector<std::function<void()>> tasks;
    std::size_t begin = 0;
    while (begin < blocks.size()) {
        std::size_t end = begin + 1;
        while (end < blocks.size() && (starts[end] - starts[begin]) / 8 < piece_bytes)
            ++end;
        tasks.push_back([&, begin, end] {
            for (std::size_t i = begin; i < end; ++i)
                first_bits[i] = place_block(blocks[i], starts[i], out);
        });
        begin = end;
    }
    run_each(run, tasks);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        out[starts[i] / 8] = static_cast<unsigned char>(out[starts[i] / 8] | first_bits[i]);
}
