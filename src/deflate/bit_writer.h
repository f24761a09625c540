#ifndef HALVE_BIT_WRITER_H
#define HALVE_BIT_WRITER_H

#include <cstdint>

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

inline void finish_bits(bit_writer &out)
{
    while (out.count > 0) {
        *out.next++ = static_cast<unsigned char>(out.bits);
        out.bits >>= 8;
        out.count = out.count > 8 ? out.count - 8 : 0;
    }
}

#endif
