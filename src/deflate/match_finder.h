#ifndef HALVE_MATCH_FINDER_H
#define HALVE_MATCH_FINDER_H

#include "deflate/zlib_level6.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// zlib's hash chains and longest_match, with every position held as its
// place in the whole stream rather than in zlib's sliding window.

// Each candidate on a long chain costs a look at its bytes, though many
// share only the hash: on a photo's rows, with 2^16 heads 85 % of those
// looked at do, with 2^18 (eight for each string of the largest window)
// 60 %, and the parse takes about a tenth less time.
inline constexpr unsigned long_hash_bits = 18;
inline constexpr std::size_t insert_ahead = 8;

// zlib's hash chains, by stream position: head holds a position as
// position - base (0: none), prev the distance back from a position to the
// one before it with the same hash (0: none, or too far to matter).
//
// A match zlib keeps is mostly longer than three bytes (with Z_FILTERED,
// than five), and shares that many bytes with its string: long_head and
// long_prev chain positions by a hash of four (six) bytes instead, and count
// numbers the strings of each of zlib's hashes, order holding each
// position's number, so that how far down zlib's chain a candidate lies
// (where zlib's chain limit cuts) is known without walking zlib's chain.
// What is kept per hash and per position sits together.
struct hash_entry {
    std::uint32_t head;
    std::uint32_t count;
};

struct position_entry {
    std::uint32_t order;
    std::uint16_t prev;
    std::uint16_t long_prev;
};

struct hash_chains {
    std::vector<hash_entry> hashes;
    std::vector<position_entry> positions;
    std::vector<std::uint32_t> long_head;
    std::size_t base;
    std::size_t mask;
};

// The bytes matches compare: stream position p is bytes[p - offset].
struct match_bytes {
    const unsigned char *bytes;
    std::size_t offset;
};

inline std::uint16_t load16(const unsigned char *p)
{
    std::uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline std::uint64_t load64(const unsigned char *p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The low bytes of an 8-byte load.
inline std::uint64_t low_bytes(unsigned bytes)
{
    return bytes >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
}

// The bytes of an 8-byte load that a match longer than best shares with its
// string: [0, best], at most all eight.
inline std::uint64_t prefix_mask(unsigned best)
{
    return low_bytes(best + 1);
}

inline std::uint32_t hash_at(const unsigned char *data, std::size_t p)
{
    return ((std::uint32_t(data[p]) << (2 * hash_shift)) ^
            (std::uint32_t(data[p + 1]) << hash_shift) ^ data[p + 2]) &
           hash_mask;
}

// A hash of the long_bytes bytes at p, which may be read eight bytes on.
template <unsigned long_bytes>
inline std::uint32_t long_hash_at(const unsigned char *data, std::size_t p)
{
    return static_cast<std::uint32_t>(
        ((load64(data + p) & low_bytes(long_bytes)) * 0x9e3779b97f4a7c15u) >>
        (64 - long_hash_bits));
}

inline std::uint16_t back_to(std::uint32_t here, std::uint32_t before)
{
    std::uint32_t back = here - before;
    return before != 0 && back <= 0xffffu ? static_cast<std::uint16_t>(back) : std::uint16_t(0);
}

// What inserting a string tells the search from it: zlib's chain head
// before it, the string's number among those of its hash (its order), and
// the distance back to the one before it on its long chain (0: none).
struct inserted_string {
    std::uint32_t head;
    std::uint32_t order;
    std::uint16_t long_back;
};

// Puts the string at p in its chains. long_bytes: the long chains' bytes, 0
// for none; with six, zlib's own chain is not walked and not kept. With long
// chains, the data is read insert_ahead + 8 bytes on from p: the heads the
// string that many on will update are fetched now, as the tables are too
// big for the nearest cache and the strings come in order.
template <unsigned long_bytes>
inline inserted_string insert_string(hash_chains &chains, const unsigned char *data, std::size_t p)
{
    hash_entry &entry = chains.hashes[hash_at(data, p)];
    position_entry &at = chains.positions[p & chains.mask];
    inserted_string result{entry.head, 0, 0};
#if defined(__GNUC__)
    if (long_bytes != 0) {
        __builtin_prefetch(&chains.hashes[hash_at(data, p + insert_ahead)], 1);
        __builtin_prefetch(&chains.long_head[long_hash_at<long_bytes>(data, p + insert_ahead)], 1);
    }
#endif
    // base is the first seeded position less one, which wraps below zero
    // for chains seeded from 0: p - base still numbers the positions from
    // one, leaving 0 to mean none, and fits the 32 bits a chain holds.
    assert(p - chains.base != 0 && std::uint64_t(p - chains.base) <= 0xffffffffu);
    std::uint32_t here = static_cast<std::uint32_t>(p - chains.base);
    entry.head = here;
    if (long_bytes != 6)
        at.prev = back_to(here, result.head);
    if (long_bytes != 0) {
        result.order = ++entry.count;
        at.order = result.order;
        std::uint32_t &long_head = chains.long_head[long_hash_at<long_bytes>(data, p)];
        result.long_back = back_to(here, long_head);
        at.long_prev = result.long_back;
        long_head = here;
    }
    return result;
}

// Chains holding every string zlib has inserted by the time its loop comes
// to position start: all before it, and none of the last two of the stream.
template <unsigned long_bytes>
void seed_chains(hash_chains &chains, const unsigned char *data, std::size_t size,
                 std::size_t window, std::size_t start)
{
    std::size_t first = start > window ? start - window : 0;
    chains.hashes.assign(std::size_t(1) << hash_bits, hash_entry{0, 0});
    chains.positions.assign(window, position_entry{0, 0, 0});
    if (long_bytes != 0)
        chains.long_head.assign(std::size_t(1) << long_hash_bits, 0);
    chains.mask = window - 1;
    chains.base = first - 1;
    std::size_t end = size >= min_match ? std::min(start, size - min_match + 1) : 0;
    for (std::size_t p = first; p < end; ++p)
        insert_string<long_bytes>(chains, data, p);
}

// How many bytes from scan match those from match, at most max_match; both
// agree on their first from bytes and can be read max_match + 8 bytes on.
inline unsigned match_length(const unsigned char *scan, const unsigned char *match,
                             unsigned from = 2)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (unsigned i = from; i < max_match; i += 8) {
        std::uint64_t differ = load64(scan + i) ^ load64(match + i);
        if (differ != 0) {
            unsigned length = i + static_cast<unsigned>(__builtin_ctzll(differ)) / 8;
            return std::min(length, max_match);
        }
    }
    return max_match;
#else
    unsigned i = from;
    while (i < max_match && scan[i] == match[i])
        ++i;
    return i;
#endif
}

// How many bytes from scan match those from match, at most max_match, given
// differ, their first eight bytes xored.
inline unsigned match_length_from(const unsigned char *scan, const unsigned char *match,
                                  std::uint64_t differ)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (differ != 0)
        return static_cast<unsigned>(__builtin_ctzll(differ)) / 8;
    return match_length(scan, match, 8);
#else
    (void)differ;
    return match_length(scan, match, 0);
#endif
}

// zlib's longest_match: walks zlib's chain from first (relative to the
// chains' base) while candidates lie above limit, keeping the first longest
// match longer than best and setting match_start to it. zlib looks at a
// candidate that cannot beat best only to pass it by, so which of its bytes
// are checked first does not change the result.
inline unsigned longest_match(const hash_chains &chains, const match_bytes &view, std::size_t s,
                              std::uint32_t first, std::uint32_t limit, unsigned best,
                              unsigned chain, unsigned nice, std::size_t &match_start)
{
    const std::size_t to_view = chains.base - view.offset;
    const unsigned char *scan = view.bytes + (s - view.offset);
    const std::uint64_t scan_start = load64(scan);
    std::uint64_t mask = prefix_mask(best);
    std::uint16_t scan_end = load16(scan + best - 1);
    std::uint32_t cur = first;
    do {
        const unsigned char *match = view.bytes + (cur + to_view);
        if (((load64(match) ^ scan_start) & mask) == 0 && load16(match + best - 1) == scan_end) {
            unsigned length = match_length(scan, match);
            if (length > best) {
                match_start = cur + chains.base;
                best = length;
                if (length >= nice)
                    break;
                mask = prefix_mask(best);
                scan_end = load16(scan + best - 1);
            }
        }
        std::uint16_t back = chains.positions[(cur + chains.base) & chains.mask].prev;
        if (back == 0)
            break;
        cur -= back;
    } while (cur > limit && --chain != 0);
    return best;
}

// longest_match for a best of at least long_bytes - 1: walks the long chain
// of the string at s (its number among those of its hash: order) from its
// candidate first, which zlib reaches, passing by the candidates zlib would
// not reach (at or below limit, but for zlib's chain head head; or further
// down zlib's chain than chain) and those not sharing long_bytes bytes,
// which cannot beat best. A candidate's whole match length is taken at once
// in place of zlib's check of its ends first: what it keeps, the first
// longest match, is the same.
template <unsigned long_bytes>
inline unsigned longest_long_match(const hash_chains &chains, const unsigned char *data,
                                   std::size_t s, std::uint32_t order, std::uint32_t first,
                                   std::uint32_t head, std::uint32_t limit, unsigned best,
                                   unsigned chain, unsigned nice, std::size_t &match_start)
{
    const unsigned char *scan = data + s;
    const std::uint64_t scan_start = load64(scan);
    std::uint32_t cur = first;
    for (;;) {
        assert(cur > limit || cur == head);
        std::size_t p = cur + chains.base;
        const position_entry &there = chains.positions[p & chains.mask];
        const unsigned char *match = data + p;
        std::uint64_t differ = load64(match) ^ scan_start;
        if ((differ & low_bytes(long_bytes)) == 0) {
            if (order - there.order > chain)
                break;
            unsigned length = match_length_from(scan, match, differ);
            if (length > best) {
                match_start = p;
                best = length;
                if (length >= nice)
                    break;
            }
        }
        std::uint16_t back = there.long_prev;
        cur -= back;
        if (back == 0 || (cur <= limit && cur != head))
            break;
    }
    return best;
}

// The first candidate down zlib's chain from head, as far as zlib goes, that
// shares three bytes with the string at s: zlib's match when none shares
// four. Returns 3 and sets match_start, or returns 2.
inline unsigned first_three_byte_match(const hash_chains &chains, const unsigned char *data,
                                       std::size_t s, std::uint32_t head, std::uint32_t limit,
                                       unsigned chain, std::size_t &match_start)
{
    const std::uint64_t scan_start = load64(data + s) & low_bytes(min_match);
    std::uint32_t cur = head;
    do {
        std::size_t p = cur + chains.base;
        if ((load64(data + p) & low_bytes(min_match)) == scan_start) {
            match_start = p;
            return min_match;
        }
        std::uint16_t back = chains.positions[p & chains.mask].prev;
        if (back == 0)
            break;
        cur -= back;
    } while (cur > limit && --chain != 0);
    return min_match - 1;
}

#endif
