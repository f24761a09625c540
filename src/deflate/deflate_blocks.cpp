#include "deflate/deflate_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

// zlib keeps a block's symbols and frequencies as it parses and builds the
// block's trees when it flushes it; here each block is built from its symbols
// alone, so blocks can be encoded at once. The trees come out as zlib's only
// if they are built the same way step by step: the same heap, the same tie
// break on depth, the same fix-up of codes longer than allowed.

namespace {

constexpr int literals = 256;
constexpr int end_of_block = 256;
constexpr int length_codes = 29;
constexpr int literal_codes = literals + 1 + length_codes;
// The fixed code has two more literal/length codes, never sent.
constexpr int fixed_literal_codes = literal_codes + 2;
constexpr int distance_codes = 30;
constexpr int bit_length_codes = 19;
constexpr int heap_size = 2 * literal_codes + 1;
constexpr int max_bits = 15;
constexpr int max_bit_length_bits = 7;
constexpr int fixed_distance_bits = 5;
// The bit length codes that repeat: the previous length 3-6 times, a zero
// length 3-10 times and 11-138 times.
constexpr int repeat_previous = 16;
constexpr int repeat_zero = 17;
constexpr int repeat_zero_long = 18;
constexpr unsigned fixed_block = 1;
constexpr unsigned dynamic_block = 2;
constexpr int block_header_bits = 3;
// LEN and NLEN before a stored block's bytes.
constexpr std::size_t stored_length_bytes = 4;
// A guard past a tree's last code, a length no code has.
constexpr unsigned no_length = 0xffff;
// The join is cut into about this many pieces, each at least this many bytes.
constexpr std::size_t join_pieces = 64;
constexpr std::size_t join_piece_bytes = 256 * 1024;

constexpr int length_extra[length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int distance_extra[distance_codes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int bit_length_extra[bit_length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order the bit length code's lengths are sent in.
constexpr unsigned char bit_length_order[bit_length_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned reversed(unsigned code, int length)
{
    unsigned result = 0;
    for (int i = 0; i < length; ++i) {
        result = result << 1 | (code & 1);
        code >>= 1;
    }
    return result;
}

// The codes of match lengths and distances, and the fixed block's codes.
struct code_tables {
    unsigned char length_code[256]; // by match length - 3
    int length_base[length_codes];
    // Distances - 1 below 256, then (distance - 1) / 128 from 256 on.
    unsigned char distance_code[512];
    int distance_base[distance_codes];
    std::uint16_t fixed_literal_code[fixed_literal_codes];
    unsigned char fixed_literal_length[fixed_literal_codes];
    std::uint16_t fixed_distance_code[distance_codes];
    unsigned char fixed_distance_length[distance_codes];
};

constexpr code_tables make_code_tables()
{
    code_tables tables{};
    int length = 0, code = 0;
    for (; code < length_codes - 1; ++code) {
        tables.length_base[code] = length;
        for (int n = 0; n < 1 << length_extra[code]; ++n)
            tables.length_code[length++] = static_cast<unsigned char>(code);
    }
    // Length 258 could be code 284 with all its extra bits set; it takes 285.
    tables.length_code[length - 1] = static_cast<unsigned char>(code);

    int distance = 0;
    for (code = 0; code < 16; ++code) {
        tables.distance_base[code] = distance;
        for (int n = 0; n < 1 << distance_extra[code]; ++n)
            tables.distance_code[distance++] = static_cast<unsigned char>(code);
    }
    distance >>= 7;
    for (; code < distance_codes; ++code) {
        tables.distance_base[code] = distance << 7;
        for (int n = 0; n < 1 << (distance_extra[code] - 7); ++n)
            tables.distance_code[256 + distance++] = static_cast<unsigned char>(code);
    }

    int count[max_bits + 1] = {};
    for (int n = 0; n < fixed_literal_codes; ++n) {
        const int bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        tables.fixed_literal_length[n] = static_cast<unsigned char>(bits);
        ++count[bits];
    }
    unsigned next[max_bits + 1] = {};
    unsigned running = 0;
    for (int bits = 1; bits <= max_bits; ++bits) {
        running = (running + count[bits - 1]) << 1;
        next[bits] = running;
    }
    for (int n = 0; n < fixed_literal_codes; ++n) {
        const int bits = tables.fixed_literal_length[n];
        tables.fixed_literal_code[n] = static_cast<std::uint16_t>(reversed(next[bits]++, bits));
    }
    for (int n = 0; n < distance_codes; ++n) {
        tables.fixed_distance_code[n] =
            static_cast<std::uint16_t>(reversed(static_cast<unsigned>(n), fixed_distance_bits));
        tables.fixed_distance_length[n] = fixed_distance_bits;
    }
    return tables;
}

constexpr code_tables tables = make_code_tables();

int distance_code_of(unsigned distance_less_one)
{
    return distance_less_one < 256 ? tables.distance_code[distance_less_one]
                                   : tables.distance_code[256 + (distance_less_one >> 7)];
}

// A Huffman tree as zlib builds it: its leaves (the codes) first, then the
// inner nodes made of them.
struct huffman_tree {
    std::uint32_t freq[heap_size];
    std::uint16_t dad[heap_size];
    std::uint16_t len[heap_size];
    std::uint16_t code[heap_size];
    int max_code; // the largest code sent
};

// What zlib's static tree descriptions say of a tree.
struct tree_kind {
    const unsigned char *fixed_length; // null for the bit length tree
    const int *extra;
    int extra_base; // the first code with extra bits
    int elems;
    int max_length;
};

constexpr tree_kind literal_kind = {tables.fixed_literal_length, length_extra, literals + 1,
                                    literal_codes, max_bits};
constexpr tree_kind distance_kind = {tables.fixed_distance_length, distance_extra, 0,
                                     distance_codes, max_bits};
constexpr tree_kind bit_length_kind = {nullptr, bit_length_extra, 0, bit_length_codes,
                                       max_bit_length_bits};

// The heap the trees are built in, shared by the block's three trees as in
// zlib, and the block's sizes in bits with dynamic and with fixed codes,
// summed over all three. A code zlib adds to a tree is taken off the sizes
// before anything is counted, so they wrap below zero for a while, as zlib's
// unsigned ones do.
struct tree_builder {
    int heap[heap_size];
    int heap_used, heap_sorted;
    unsigned char depth[heap_size];
    std::uint16_t length_counts[max_bits + 1];
    std::uint64_t dynamic_bits, fixed_bits;
};

bool smaller(const huffman_tree &tree, int n, int m, const unsigned char *depth)
{
    return tree.freq[n] < tree.freq[m] || (tree.freq[n] == tree.freq[m] && depth[n] <= depth[m]);
}

void sift_down(tree_builder &builder, const huffman_tree &tree, int k)
{
    const int v = builder.heap[k];
    int j = k << 1;
    while (j <= builder.heap_used) {
        if (j < builder.heap_used &&
            smaller(tree, builder.heap[j + 1], builder.heap[j], builder.depth))
            ++j;
        if (smaller(tree, v, builder.heap[j], builder.depth))
            break;
        builder.heap[k] = builder.heap[j];
        k = j;
        j <<= 1;
    }
    builder.heap[k] = v;
}

// The code lengths from the built tree, no longer than the kind allows: too
// long ones are moved up as zlib moves them, and the lengths dealt out again
// by frequency.
void assign_lengths(tree_builder &builder, huffman_tree &tree, const tree_kind &kind)
{
    for (std::uint16_t &count : builder.length_counts)
        count = 0;
    int overflow = 0;
    tree.len[builder.heap[builder.heap_sorted]] = 0;
    int h = builder.heap_sorted + 1;
    for (; h < heap_size; ++h) {
        const int n = builder.heap[h];
        int bits = tree.len[tree.dad[n]] + 1;
        if (bits > kind.max_length) {
            bits = kind.max_length;
            ++overflow;
        }
        tree.len[n] = static_cast<std::uint16_t>(bits);
        if (n > tree.max_code)
            continue;
        ++builder.length_counts[bits];
        const int extra = n >= kind.extra_base ? kind.extra[n - kind.extra_base] : 0;
        const std::uint64_t freq = tree.freq[n];
        builder.dynamic_bits += freq * static_cast<unsigned>(bits + extra);
        if (kind.fixed_length)
            builder.fixed_bits += freq * static_cast<unsigned>(kind.fixed_length[n] + extra);
    }
    if (overflow == 0)
        return;

    do {
        int bits = kind.max_length - 1;
        while (builder.length_counts[bits] == 0)
            --bits;
        --builder.length_counts[bits];
        builder.length_counts[bits + 1] =
            static_cast<std::uint16_t>(builder.length_counts[bits + 1] + 2);
        --builder.length_counts[kind.max_length];
        overflow -= 2;
    } while (overflow > 0);

    for (int bits = kind.max_length; bits != 0; --bits) {
        int n = builder.length_counts[bits];
        while (n != 0) {
            const int m = builder.heap[--h];
            if (m > tree.max_code)
                continue;
            if (tree.len[m] != bits) {
                builder.dynamic_bits +=
                    (static_cast<std::uint64_t>(bits) - tree.len[m]) * tree.freq[m];
                tree.len[m] = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

// The canonical codes for the lengths, bit reversed as they are sent.
void assign_codes(huffman_tree &tree, const std::uint16_t *length_counts)
{
    unsigned next[max_bits + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= max_bits; ++bits) {
        code = (code + length_counts[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int n = 0; n <= tree.max_code; ++n) {
        const int len = tree.len[n];
        if (len != 0)
            tree.code[n] = static_cast<std::uint16_t>(reversed(next[len]++, len));
    }
}

void build_tree(tree_builder &builder, huffman_tree &tree, const tree_kind &kind)
{
    int max_code = -1;
    builder.heap_used = 0;
    builder.heap_sorted = heap_size;
    for (int n = 0; n < kind.elems; ++n) {
        if (tree.freq[n] != 0) {
            builder.heap[++builder.heap_used] = max_code = n;
            builder.depth[n] = 0;
        } else {
            tree.len[n] = 0;
        }
    }
    // A tree has at least two codes: zlib adds codes 0 or 1 (or the one
    // after the only code) of frequency 1, sent with no bits counted.
    while (builder.heap_used < 2) {
        const int node = max_code < 2 ? ++max_code : 0;
        builder.heap[++builder.heap_used] = node;
        tree.freq[node] = 1;
        builder.depth[node] = 0;
        --builder.dynamic_bits;
        if (kind.fixed_length)
            builder.fixed_bits -= kind.fixed_length[node];
    }
    tree.max_code = max_code;

    for (int n = builder.heap_used / 2; n >= 1; --n)
        sift_down(builder, tree, n);

    int node = kind.elems;
    do {
        const int n = builder.heap[1];
        builder.heap[1] = builder.heap[builder.heap_used--];
        sift_down(builder, tree, 1);
        const int m = builder.heap[1];
        builder.heap[--builder.heap_sorted] = n;
        builder.heap[--builder.heap_sorted] = m;
        tree.freq[node] = tree.freq[n] + tree.freq[m];
        builder.depth[node] =
            static_cast<unsigned char>(std::max(builder.depth[n], builder.depth[m]) + 1);
        tree.dad[n] = tree.dad[m] = static_cast<std::uint16_t>(node);
        builder.heap[1] = node++;
        sift_down(builder, tree, 1);
    } while (builder.heap_used >= 2);
    builder.heap[--builder.heap_sorted] = builder.heap[1];

    assign_lengths(builder, tree, kind);
    assign_codes(tree, builder.length_counts);
}

unsigned length_after(const huffman_tree &tree, int n)
{
    return n + 1 <= tree.max_code ? tree.len[n + 1] : no_length;
}

// How a run of equal lengths is sent depends on the length that follows it.
void limits_after(unsigned current, unsigned next, int &longest_run, int &shortest_run)
{
    if (next == 0) {
        longest_run = 138;
        shortest_run = 3;
    } else if (current == next) {
        longest_run = 6;
        shortest_run = 3;
    } else {
        longest_run = 7;
        shortest_run = 4;
    }
}

// Counts the bit length codes that send the tree's lengths.
void count_lengths(const huffman_tree &tree, huffman_tree &lengths)
{
    int previous = -1;
    unsigned following = tree.len[0];
    int count = 0;
    int longest_run = 7, shortest_run = 4;
    if (following == 0) {
        longest_run = 138;
        shortest_run = 3;
    }
    for (int n = 0; n <= tree.max_code; ++n) {
        const unsigned current = following;
        following = length_after(tree, n);
        if (++count < longest_run && current == following)
            continue;
        if (count < shortest_run) {
            lengths.freq[current] += static_cast<std::uint32_t>(count);
        } else if (current != 0) {
            if (static_cast<int>(current) != previous)
                ++lengths.freq[current];
            ++lengths.freq[repeat_previous];
        } else if (count <= 10) {
            ++lengths.freq[repeat_zero];
        } else {
            ++lengths.freq[repeat_zero_long];
        }
        count = 0;
        previous = static_cast<int>(current);
        limits_after(current, following, longest_run, shortest_run);
    }
}

// Builds the bit length tree and returns the index in bit_length_order of
// the last length sent.
int build_length_tree(tree_builder &builder, const huffman_tree &literal,
                      const huffman_tree &distance, huffman_tree &lengths)
{
    count_lengths(literal, lengths);
    count_lengths(distance, lengths);
    build_tree(builder, lengths, bit_length_kind);
    // At least four lengths are sent.
    int max_index = bit_length_codes - 1;
    for (; max_index >= 3; --max_index)
        if (lengths.len[bit_length_order[max_index]] != 0)
            break;
    builder.dynamic_bits += 3 * (static_cast<std::uint64_t>(max_index) + 1) + 5 + 5 + 4;
    return max_index;
}

// Bits sent from the lowest up; whole 32-bit words go out as they fill.
struct bit_writer {
    unsigned char *next;
    std::uint64_t bits;
    unsigned count;
};

// Sends length <= 28 bits of value.
inline void put_bits(bit_writer &out, std::uint32_t value, unsigned length)
{
    out.bits |= static_cast<std::uint64_t>(value) << out.count;
    out.count += length;
    if (out.count >= 32) {
        out.next[0] = static_cast<unsigned char>(out.bits);
        out.next[1] = static_cast<unsigned char>(out.bits >> 8);
        out.next[2] = static_cast<unsigned char>(out.bits >> 16);
        out.next[3] = static_cast<unsigned char>(out.bits >> 24);
        out.next += 4;
        out.bits >>= 32;
        out.count -= 32;
    }
}

void finish_bits(bit_writer &out)
{
    while (out.count > 0) {
        *out.next++ = static_cast<unsigned char>(out.bits);
        out.bits >>= 8;
        out.count = out.count > 8 ? out.count - 8 : 0;
    }
}

void send_lengths(bit_writer &out, const huffman_tree &tree, const huffman_tree &lengths)
{
    int previous = -1;
    unsigned following = tree.len[0];
    int count = 0;
    int longest_run = 7, shortest_run = 4;
    if (following == 0) {
        longest_run = 138;
        shortest_run = 3;
    }
    auto send = [&](unsigned symbol) { put_bits(out, lengths.code[symbol], lengths.len[symbol]); };
    for (int n = 0; n <= tree.max_code; ++n) {
        const unsigned current = following;
        following = length_after(tree, n);
        if (++count < longest_run && current == following)
            continue;
        if (count < shortest_run) {
            do
                send(current);
            while (--count != 0);
        } else if (current != 0) {
            if (static_cast<int>(current) != previous) {
                send(current);
                --count;
            }
            send(repeat_previous);
            put_bits(out, static_cast<std::uint32_t>(count - 3), 2);
        } else if (count <= 10) {
            send(repeat_zero);
            put_bits(out, static_cast<std::uint32_t>(count - 3), 3);
        } else {
            send(repeat_zero_long);
            put_bits(out, static_cast<std::uint32_t>(count - 11), 7);
        }
        count = 0;
        previous = static_cast<int>(current);
        limits_after(current, following, longest_run, shortest_run);
    }
}

void send_trees(bit_writer &out, const huffman_tree &literal, const huffman_tree &distance,
                const huffman_tree &lengths, int max_index)
{
    put_bits(out, static_cast<std::uint32_t>(literal.max_code + 1 - 257), 5);
    put_bits(out, static_cast<std::uint32_t>(distance.max_code + 1 - 1), 5);
    put_bits(out, static_cast<std::uint32_t>(max_index + 1 - 4), 4);
    for (int rank = 0; rank <= max_index; ++rank)
        put_bits(out, lengths.len[bit_length_order[rank]], 3);
    send_lengths(out, literal, lengths);
    send_lengths(out, distance, lengths);
}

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
std::vector<std::size_t> block_starts(const std::vector<block_bits> &blocks)
{
    std::vector<std::size_t> starts;
    starts.reserve(blocks.size() + 1);
    std::size_t position = 0;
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
    const int max_index = build_length_tree(builder, trees.literal, trees.distance, trees.lengths);

    // The sizes in bytes with a header and padding, as zlib compares them.
    std::uint64_t dynamic_bytes = (builder.dynamic_bits + block_header_bits + 7) >> 3;
    const std::uint64_t fixed_bytes = (builder.fixed_bits + block_header_bits + 7) >> 3;
    if (fixed_bytes <= dynamic_bytes)
        dynamic_bytes = fixed_bytes;
    const std::uint64_t stored_size = block.input_end - block.input_begin;
    const unsigned last = block.last ? 1 : 0;

    block_bits result;
    if (block.may_store && stored_size + stored_length_bytes <= dynamic_bytes) {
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
        send_trees(out, trees.literal, trees.distance, trees.lengths, max_index);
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

std::size_t joined_size(const std::vector<block_bits> &blocks)
{
    return (block_starts(blocks).back() + 7) / 8;
}

void join_blocks(const std::vector<block_bits> &blocks, unsigned char *out, const run_tasks &run)
{
    if (!run)
        return join_blocks(blocks, out, run_in_order);
    const std::vector<std::size_t> starts = block_starts(blocks);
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
    run(tasks);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        out[starts[i] / 8] = static_cast<unsigned char>(out[starts[i] / 8] | first_bits[i]);
}
