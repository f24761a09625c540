#ifndef HALVE_HUFFMAN_TREE_H
#define HALVE_HUFFMAN_TREE_H

#include "deflate/bit_writer.h"
#include "deflate/deflate_codes.h"

#include <cstdint>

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

inline constexpr tree_kind literal_kind = {tables.fixed_literal_length, length_extra, literals + 1,
                                           literal_codes, max_bits};
inline constexpr tree_kind distance_kind = {tables.fixed_distance_length, distance_extra, 0,
                                            distance_codes, max_bits};
inline constexpr tree_kind bit_length_kind = {nullptr, bit_length_extra, 0, bit_length_codes,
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

// Builds tree from its frequencies as zlib's build_tree does: its code
// lengths, limited as kind says, and its codes; adds to the builder's sizes.
void build_tree(tree_builder &builder, huffman_tree &tree, const tree_kind &kind);

// The bit length codes that send a block's literal/length and distance code
// lengths, each with the value of its extra bits (a repeat's count): at most
// one for each length sent.
struct length_run {
    unsigned char symbol, extra;
};

struct length_runs {
    length_run codes[literal_codes + distance_codes];
    int count;
};

// Walks the two trees' lengths once into runs, counting the codes in
// lengths, and builds the bit length tree; returns the index in
// bit_length_order of the last length sent.
int build_length_tree(tree_builder &builder, const huffman_tree &literal,
                      const huffman_tree &distance, huffman_tree &lengths, length_runs &runs);

// Sends a dynamic block's trees: the code counts, the bit length code's
// lengths and then runs.
void send_trees(bit_writer &out, const huffman_tree &literal, const huffman_tree &distance,
                const huffman_tree &lengths, const length_runs &runs, int max_index);

#endif
