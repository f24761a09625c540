#ifndef HALVE_ZLIB_LEVEL6_H
#define HALVE_ZLIB_LEVEL6_H

#include <cstddef>
#include <cstdint>

// zlib 1.2.13's constants and its configuration for level 6 and memLevel 8.
inline constexpr unsigned min_match = 3;
inline constexpr unsigned max_match = 258;
inline constexpr std::size_t min_lookahead = max_match + min_match + 1;
inline constexpr unsigned hash_bits = 15;
inline constexpr unsigned hash_shift = 5;
inline constexpr std::uint32_t hash_mask = (1u << hash_bits) - 1;
inline constexpr unsigned max_chain = 128;
inline constexpr unsigned good_length = 8;
inline constexpr unsigned nice_length = 128;
inline constexpr unsigned max_lazy = 16;
inline constexpr std::size_t too_far = 4096;
inline constexpr unsigned filtered_dropped = 5;
inline constexpr std::size_t block_symbols = 16383;

#endif
