#include "deflate/huffman_tree.h"

#include <algorithm>

// zlib keeps a block's symbols and frequencies as it parses and builds the
// block's trees when it flushes it; here each block is built from its symbols
// alone, so blocks can be encoded at once. The trees come out as zlib's only
// if they are built the same way step by step: the same heap, the same tie
// break on depth, the same fix-up of codes longer than allowed.

namespace {

// The bit length codes that repeat: the previous length 3-6 times, a zero
// length 3-10 times and 11-138 times.
constexpr int repeat_previous = 16;
constexpr int repeat_zero = 17;
constexpr int repeat_zero_long = 18;
// A guard past a tree's last code, a length no code has.
constexpr unsigned no_length = 0xffff;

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

} // namespace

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

namespace {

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

void put_run(length_runs &runs, huffman_tree &lengths, int symbol, int extra)
{
    runs.codes[runs.count++] = {static_cast<unsigned char>(symbol),
                                static_cast<unsigned char>(extra)};
    ++lengths.freq[symbol];
}

// Walks the tree's lengths once as zlib's scan_tree and send_tree do, adding
// the bit length codes that send them to runs and counting them in lengths.
void walk_lengths(const huffman_tree &tree, length_runs &runs, huffman_tree &lengths)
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
        const int length = static_cast<int>(current);
        if (count < shortest_run) {
            do
                put_run(runs, lengths, length, 0);
            while (--count != 0);
        } else if (current != 0) {
            if (length != previous) {
                put_run(runs, lengths, length, 0);
                --count;
            }
            put_run(runs, lengths, repeat_previous, count - 3);
        } else if (count <= 10) {
            put_run(runs, lengths, repeat_zero, count - 3);
        } else {
            put_run(runs, lengths, repeat_zero_long, count - 11);
        }
        count = 0;
        previous = length;
        limits_after(current, following, longest_run, shortest_run);
    }
}

} // namespace

int build_length_tree(tree_builder &builder, const huffman_tree &literal,
                      const huffman_tree &distance, huffman_tree &lengths, length_runs &runs)
{
    runs.count = 0;
    walk_lengths(literal, runs, lengths);
    walk_lengths(distance, runs, lengths);
    build_tree(builder, lengths, bit_length_kind);
    // At least four lengths are sent.
    int max_index = bit_length_codes - 1;
    for (; max_index >= 3; --max_index)
        if (lengths.len[bit_length_order[max_index]] != 0)
            break;
    builder.dynamic_bits += 3 * (static_cast<std::uint64_t>(max_index) + 1) + 5 + 5 + 4;
    return max_index;
}

void send_trees(bit_writer &out, const huffman_tree &literal, const huffman_tree &distance,
                const huffman_tree &lengths, const length_runs &runs, int max_index)
{
    put_bits(out, static_cast<std::uint32_t>(literal.max_code + 1 - 257), 5);
    put_bits(out, static_cast<std::uint32_t>(distance.max_code + 1 - 1), 5);
    put_bits(out, static_cast<std::uint32_t>(max_index + 1 - 4), 4);
    for (int rank = 0; rank <= max_index; ++rank)
        put_bits(out, lengths.len[bit_length_order[rank]], 3);
    for (int i = 0; i < runs.count; ++i) {
        const length_run run = runs.codes[i];
        put_bits(out, lengths.code[run.symbol], lengths.len[run.symbol]);
        if (bit_length_extra[run.symbol] != 0)
            put_bits(out, run.extra, static_cast<unsigned>(bit_length_extra[run.symbol]));
    }
}
