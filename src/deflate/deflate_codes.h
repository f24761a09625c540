/*
 * Holds deflate's alphabet sizes and extra-bit counts, and works out from them at compile time the
 * lookup tables for match codes and the fixed block's Huffman codes. make_code_tables fills the
 * one constant object, tables, and distance_code_of reads its distance part. Lengths are held less
 * 3 and distances less 1, in the lookups and the bases alike.
 */
#ifndef HALVE_DEFLATE_CODES_H
#define HALVE_DEFLATE_CODES_H

#include <cstdint>

// deflate's alphabets and the codes of its match lengths and distances.

inline constexpr int literals = 256;
inline constexpr int end_of_block = 256;
inline constexpr int length_codes = 29;
inline constexpr int literal_codes = literals + 1 + length_codes;
// The fixed code has two more literal/length codes, never sent.
inline constexpr int fixed_literal_codes = literal_codes + 2;
inline constexpr int distance_codes = 30;
inline constexpr int bit_length_codes = 19;
inline constexpr int heap_size = 2 * literal_codes + 1;
inline constexpr int max_bits = 15;
inline constexpr int max_bit_length_bits = 7;
inline constexpr int fixed_distance_bits = 5;

constexpr int length_extra[length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int distance_extra[distance_codes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                       4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                       9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr int bit_length_extra[bit_length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order the bit length code's lengths are sent in.
inline constexpr unsigned char bit_length_order[bit_length_codes] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman codes are sent from their top bit but the stream packs bits from the lowest, so codes
// are kept turned round: reversed(6, 3) makes 110 into 011. Bits of code above length are dropped.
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
    // Codes 0 to 27 fill all 256 entries. Code 28 gets no base here, so its base stays zero; it
    // has no extra bits to carry an offset.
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
    // The first 16 codes cover 256 values, so distance goes from 256 to 2 and counts steps of 128
    // from here. Later codes have 7 or more extra bits and so fill whole steps. Entries 256 and
    // 257 stay zero, as values below 256 use the first half.
    distance >>= 7;
    for (; code < distance_codes; ++code) {
        tables.distance_base[code] = distance << 7;
        for (int n = 0; n < 1 << (distance_extra[code] - 7); ++n)
            tables.distance_code[256 + distance++] = static_cast<unsigned char>(code);
    }

    int count[max_bits + 1] = {};
    // The two codes never sent must be counted too: without them the 9-bit codes would start at
    // 396, not 400.
    for (int n = 0; n < fixed_literal_codes; ++n) {
        const int bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        tables.fixed_literal_length[n] = static_cast<unsigned char>(bits);
        ++count[bits];
    }
    unsigned next[max_bits + 1] = {};
    unsigned running = 0;
    for (int bits = 1; bits <= max_bits; ++bits) {
        // The first code of each length follows the last shorter one, doubled. With 24 codes of 7
        // bits and 152 of 8, they start at 0 for 7 bits, 48 for 8 and 400 for 9.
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

inline constexpr code_tables tables = make_code_tables();

// Takes the distance less one, at most 32767, which reaches the last entry, 511. Distance 257
// gives 256, step 2, entry 258 and so code 16.
inline int distance_code_of(unsigned distance_less_one)
{
    return distance_less_one < 256 ? tables.distance_code[distance_less_one]
                                   : tables.distance_code[256 + (distance_less_one >> 7)];
}

#endif
