#include "deflate/deflate_blocks.h"

#include "deflate/bit_writer.h"
#include "deflate/deflate_codes.h"
#include "deflate/huffman_tree.h"

#include <cassert>
#include <cstdint>

namespace {

constexpr unsigned fixed_block = 1;
constexpr unsigned dynamic_block = 2;
constexpr int block_header_bits = 3;
// LEN and NLEN before a stored block's bytes.
constexpr std::size_t stored_length_bytes = 4;

// A code with the extra bits that follow it, sent as one.
struct coded {
    std::uint32_t bits;
    unsigned length;
};

// Sends the symbols and the end code with the given codes.
void send_symbols(bit_writer &out, const deflate_symbol *symbols, std::size_t count,
                  const std::uint16_t *literal_code, const unsigned char *literal_length,
                  const std::uint16_t *distance_code, const unsigned char *distance_length)
{
    coded literal[literals];
    for (int n = 0; n < literals; ++n)
        literal[n] = {literal_code[n], literal_length[n]};
    coded length[256];
    for (int n = 0; n < 256; ++n) {
        const int code = tables.length_code[n];
        const int symbol = literals + 1 + code;
        // Length 258 has no extra bits.
        const unsigned extra =
            length_extra[code] == 0 ? 0 : static_cast<unsigned>(n - tables.length_base[code]);
        length[n] = {literal_code[symbol] | extra << literal_length[symbol],
                     literal_length[symbol] + static_cast<unsigned>(length_extra[code])};
    }
    coded distance[distance_codes];
    for (int n = 0; n < distance_codes; ++n)
        distance[n] = {distance_code[n], distance_length[n]};

    for (std::size_t i = 0; i < count; ++i) {
        const deflate_symbol symbol = symbols[i];
        if (symbol.distance == 0) {
            put_bits(out, literal[symbol.value].bits, literal[symbol.value].length);
            continue;
        }
        put_bits(out, length[symbol.value].bits, length[symbol.value].length);
        const unsigned less_one = symbol.distance - 1u;
        const int code = distance_code_of(less_one);
        const unsigned extra = less_one - static_cast<unsigned>(tables.distance_base[code]);
        put_bits(out, distance[code].bits | extra << distance[code].length,
                 distance[code].length + static_cast<unsigned>(distance_extra[code]));
    }
    put_bits(out, literal_code[end_of_block], literal_length[end_of_block]);
}

// The block's trees and what they cost.
struct block_trees {
    huffman_tree literal, distance, lengths;
    tree_builder builder;
    length_runs runs;
};

void count_symbols(const deflate_symbol *symbols, std::size_t count, huffman_tree &literal,
                   huffman_tree &distance)
{
    literal.freq[end_of_block] = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const deflate_symbol symbol = symbols[i];
        if (symbol.distance == 0) {
            ++literal.freq[symbol.value];
        } else {
            ++literal.freq[literals + 1 + tables.length_code[symbol.value]];
            ++distance.freq[distance_code_of(symbol.distance - 1u)];
        }
    }
}

// Room for bits and for the last word put_bits may write whole.
std::vector<unsigned char> bytes_for(std::uint64_t bits)
{
    return std::vector<unsigned char>(static_cast<std::size_t>((bits + 7) / 8) + 4);
}

} // namespace

block_bits encode_block(const deflate_symbol *symbols, const deflate_block &block,
                        const unsigned char *data)
{
    const deflate_symbol *first = symbols + block.first_symbol;
    const std::size_t count = block.symbol_count;
    block_trees trees{};
    count_symbols(first, count, trees.literal, trees.distance);
    tree_builder &builder = trees.builder;
    build_tree(builder, trees.literal, literal_kind);
    build_tree(builder, trees.distance, distance_kind);
    const int max_index =
        build_length_tree(builder, trees.literal, trees.distance, trees.lengths, trees.runs);

    // The sizes in bytes with a header and padding, as zlib compares them.
    std::uint64_t dynamic_bytes = (builder.dynamic_bits + block_header_bits + 7) >> 3;
    const std::uint64_t fixed_bytes = (builder.fixed_bits + block_header_bits + 7) >> 3;
    if (fixed_bytes <= dynamic_bytes)
        dynamic_bytes = fixed_bytes;
    const std::uint64_t stored_size = block.input_end - block.input_begin;
    const unsigned last = block.last ? 1 : 0;

    block_bits result;
    if (block.may_store && stored_size + stored_length_bytes <= dynamic_bytes) {
        // A block zlib may store began in its window: LEN can hold its size.
        assert(stored_size <= 0xffff);
        result.bytes.assign(1, static_cast<unsigned char>(last));
        result.bit_count = block_header_bits;
        result.stored = data + block.input_begin;
        result.stored_size = static_cast<std::size_t>(stored_size);
        return result;
    }
    const bool fixed = fixed_bytes == dynamic_bytes;
    const std::uint64_t bits =
        block_header_bits + (fixed ? builder.fixed_bits : builder.dynamic_bits);
    result.bytes = bytes_for(bits);
    result.bit_count = static_cast<std::size_t>(bits);
    bit_writer out{result.bytes.data(), 0, 0};
    if (fixed) {
        put_bits(out, fixed_block << 1 | last, block_header_bits);
        send_symbols(out, first, count, tables.fixed_literal_code, tables.fixed_literal_length,
                     tables.fixed_distance_code, tables.fixed_distance_length);
    } else {
        put_bits(out, dynamic_block << 1 | last, block_header_bits);
        send_trees(out, trees.literal, trees.distance, trees.lengths, trees.runs, max_index);
        unsigned char literal_length[literal_codes], distance_length[distance_codes];
        for (int n = 0; n < literal_codes; ++n)
            literal_length[n] = static_cast<unsigned char>(trees.literal.len[n]);
        for (int n = 0; n < distance_codes; ++n)
            distance_length[n] = static_cast<unsigned char>(trees.distance.len[n]);
        send_symbols(out, first, count, trees.literal.code, literal_length, trees.distance.code,
                     distance_length);
    }
    finish_bits(out);
    result.bytes.resize((result.bit_count + 7) / 8);
    return result;
}
