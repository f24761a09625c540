/*
 * Takes a zlib stream apart into blocks and symbols with their exact bit positions, and makes the
 * reference streams and test data to go with it. trace_zlib checks the header, then reads block
 * after block through one bit_reader, whose position each helper moves forward, so the order of
 * reads is the order of fields in the stream. Matches copy from the output gathered so far, which
 * therefore runs on across blocks. Malformed input ends in an exception from fail.
 * zlib_like_libpng goes the other way and runs zlib's deflate over a given feed.
 */
#include "deflate_trace.h"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

const int max_code_bits = 15;
// The fixed code gives lengths to 288 literal and 32 distance symbols, though the last two of each
// stand for nothing. inflate_codes turns those down when it meets them.
const int literal_codes = 288;
const int distance_codes = 32;
const std::size_t zlib_header_size = 2;
const std::size_t adler_size = 4;

// Indexed by symbol minus 257. Symbol 265 is index 8: base 11 with one extra bit, so length 11 or
// 12.
const unsigned short length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned char length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Index 4 means base 5 with one extra bit, so distance 5 or 6. The last entry reaches 24577 + 8191
// = 32768, the largest window.
const unsigned short distance_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned char distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const unsigned char code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

// The size is in bytes but the position is in bits, counted from the low bit of the first byte.
// The data is borrowed and must outlive the reader.
struct bit_reader {
    const unsigned char *data;
    std::size_t size;
    std::size_t position;
};

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("zlib stream: " + what);
}

// The first bit read becomes the lowest bit of the value. A count of 0 returns 0 and moves
// nothing, which length and distance codes without extra bits rely on.
unsigned read_bits(bit_reader &in, int count)
{
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
        if (in.position >= in.size * 8)
            fail("cut short");
        unsigned bit = (in.data[in.position / 8] >> (in.position % 8)) & 1u;
        value |= bit << i;
        ++in.position;
    }
    return value;
}

// A canonical Huffman code given by its code lengths, decoded bit by bit.
struct huffman {
    // How many codes there are of each length, and the symbols sorted by code length and then by
    // value. Canonical codes need no more than this to be decoded.
    std::vector<int> count;
    std::vector<int> symbol;
};

huffman make_huffman(const unsigned char *lengths, int n)
{
    huffman code;
    code.count.assign(max_code_bits + 1, 0);
    for (int i = 0; i < n; ++i)
        ++code.count[lengths[i]];
    code.count[0] = 0;
    // Tracks the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and are
    // refused. A code with some left over is accepted, and decode fails if the stream uses a free
    // one.
    int left = 1;
    for (int bits = 1; bits <= max_code_bits; ++bits) {
        left = left * 2 - code.count[bits];
        if (left < 0)
            fail("oversubscribed code");
    }
    // Each offset is where the symbols of that length start. Lengths {2, 1, 2} give offsets 0 for
    // length 1 and 1 for length 2, and the symbols end up as {1, 0, 2}.
    std::vector<int> offset(max_code_bits + 2, 0);
    for (int bits = 1; bits <= max_code_bits; ++bits)
        offset[bits + 1] = offset[bits] + code.count[bits];
    code.symbol.assign(offset[max_code_bits + 1], 0);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0)
            code.symbol[offset[lengths[i]]++] = i;
    return code;
}

// Huffman codes arrive highest bit first, unlike the other fields, so the value is shifted left
// for each bit. For lengths {2, 1, 2}, the bits 1, 0 fail at length 1, where the one code is 0. At
// length 2 the first code is 2 and the value is 2, which picks symbol[1], symbol 0.
int decode(bit_reader &in, const huffman &code)
{
    int value = 0, first = 0, index = 0;
    for (int bits = 1; bits <= max_code_bits; ++bits) {
        value |= static_cast<int>(read_bits(in, 1));
        int count = code.count[bits];
        if (value - first < count)
            return code.symbol[index + value - first];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    fail("bad code");
}

void read_dynamic_codes(bit_reader &in, huffman &literals, huffman &distances)
{
    int literal_count = static_cast<int>(read_bits(in, 5)) + 257;
    int distance_count = static_cast<int>(read_bits(in, 5)) + 1;
    int length_count = static_cast<int>(read_bits(in, 4)) + 4;
    // The 5-bit fields can reach 288 and 32, more than deflate allows.
    if (literal_count > 286 || distance_count > 30)
        fail("too many codes");
    // Used twice: first for the 19 lengths of the length code, where those not sent stay 0, then
    // overwritten with the real lengths. make_huffman has built its own tables by then.
    unsigned char lengths[literal_codes + distance_codes] = {};
    for (int i = 0; i < length_count; ++i)
        lengths[code_length_order[i]] = static_cast<unsigned char>(read_bits(in, 3));
    huffman length_code = make_huffman(lengths, 19);
    int total = literal_count + distance_count;
    // Literal and distance lengths are one sequence, so a repeat may run from the first into the
    // second.
    for (int i = 0; i < total;) {
        int symbol = decode(in, length_code);
        if (symbol < 16) {
            lengths[i++] = static_cast<unsigned char>(symbol);
            continue;
        }
        int repeat;
        unsigned char value = 0;
        if (symbol == 16) {
            if (i == 0)
                fail("repeat with no length before it");
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(read_bits(in, 2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(read_bits(in, 3));
        } else {
            repeat = 11 + static_cast<int>(read_bits(in, 7));
        }
        // Checked before writing. As the total is at most 286 + 30 = 316, this also keeps the
        // writes inside the array of 320.
        if (i + repeat > total)
            fail("code lengths overrun");
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    // Symbol 256 is what ends a block, so a block without a code for it could not finish.
    if (lengths[256] == 0)
        fail("no end code");
    literals = make_huffman(lengths, literal_count);
    distances = make_huffman(lengths + literal_count, distance_count);
}

void fixed_codes(huffman &literals, huffman &distances)
{
    unsigned char lengths[literal_codes];
    // These lengths fill the code exactly: 24 of 7 bits, 152 of 8 and 112 of 9 leave nothing free.
    for (int i = 0; i < literal_codes; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    literals = make_huffman(lengths, literal_codes);
    unsigned char distance_lengths[distance_codes];
    for (unsigned char &length : distance_lengths)
        length = 5;
    distances = make_huffman(distance_lengths, distance_codes);
}

void inflate_codes(bit_reader &in, const huffman &literals, const huffman &distances,
                   traced_block &block, std::vector<unsigned char> &output)
{
    for (;;) {
        int symbol = decode(in, literals);
        if (symbol < 256) {
            output.push_back(static_cast<unsigned char>(symbol));
            // Distance 0 marks a literal, as a real match has a distance of at least 1. The second
            // field then holds the byte itself.
            block.symbols.push_back({0, static_cast<std::uint8_t>(symbol)});
            continue;
        }
        if (symbol == 256)
            return;
        symbol -= 257;
        if (symbol >= 29)
            fail("bad length code");
        // The reads must stay in this order: length code, its extra bits, distance code, its extra
        // bits.
        int length = length_base[symbol] + static_cast<int>(read_bits(in, length_extra[symbol]));
        int distance_symbol = decode(in, distances);
        if (distance_symbol >= 30)
            fail("bad distance code");
        std::size_t distance =
            distance_base[distance_symbol] + read_bits(in, distance_extra[distance_symbol]);
        if (distance > output.size())
            fail("distance before the start");
        // Copied byte by byte because the source may overlap what is being written: distance 1 and
        // length 5 repeat the last byte five times.
        for (int i = 0; i < length; ++i)
            output.push_back(output[output.size() - distance]);
        // Lengths run from 3 to 258, so length - 3 fits in eight bits. The end code is not
        // recorded.
        block.symbols.push_back(
            {static_cast<std::uint16_t>(distance), static_cast<std::uint8_t>(length - 3)});
    }
}

void inflate_stored(bit_reader &in, std::vector<unsigned char> &output)
{
    // A stored block's length starts on a byte boundary, so position 11 moves to 16 and 16 stays
    // put.
    in.position = (in.position + 7) / 8 * 8;
    unsigned length = read_bits(in, 16);
    unsigned complement = read_bits(in, 16);
    if ((length ^ 0xffffu) != complement)
        fail("stored length and its complement differ");
    if (in.position / 8 + length > in.size)
        fail("stored block cut short");
    const unsigned char *bytes = in.data + in.position / 8;
    output.insert(output.end(), bytes, bytes + length);
    in.position += static_cast<std::size_t>(length) * 8;
}

} // namespace

zlib_trace trace_zlib(const unsigned char *stream, std::size_t size)
{
    // Also keeps the subtraction that sizes the reader below from wrapping round.
    if (size < zlib_header_size + adler_size)
        fail("too short");
    zlib_trace trace{};
    trace.cmf = stream[0];
    trace.flg = stream[1];
    if ((trace.cmf & 0x0f) != 8 || (trace.cmf >> 4) > 7)
        fail("not deflate");
    // The two bytes form a big-endian number divisible by 31: 0x78 0x9c is 30876, or 31 * 996.
    if ((trace.cmf * 256u + trace.flg) % 31 != 0)
        fail("bad header check");
    if (trace.flg & 0x20)
        fail("preset dictionary");
    // The reader leaves out header and trailer, so bit offsets count from the first block and a
    // damaged block cannot read into the checksum.
    bit_reader in{stream + zlib_header_size, size - zlib_header_size - adler_size, 0};
    bool last = false;
    while (!last) {
        traced_block block{};
        // Taken before the block's header bits, so the length below covers the header, any padding
        // and the end code.
        block.bit_offset = in.position;
        block.input_begin = trace.output.size();
        last = read_bits(in, 1) != 0;
        block.last = last;
        unsigned type = read_bits(in, 2);
        if (type == 0) {
            block.type = traced_type::stored;
            inflate_stored(in, trace.output);
        } else if (type == 1 || type == 2) {
            huffman literals, distances;
            if (type == 1) {
                block.type = traced_type::fixed;
                fixed_codes(literals, distances);
            } else {
                block.type = traced_type::dynamic;
                read_dynamic_codes(in, literals, distances);
            }
            inflate_codes(in, literals, distances, block, trace.output);
        } else {
            fail("reserved block type");
        }
        block.bit_length = in.position - block.bit_offset;
        block.input_end = trace.output.size();
        trace.blocks.push_back(std::move(block));
    }
    trace.deflate_bits = in.position;
    // At most seven padding bits may follow the last block.
    if ((in.position + 7) / 8 != in.size)
        fail("bytes between the last block and the trailer");
    const unsigned char *trailer = stream + size - adler_size;
    trace.adler = static_cast<std::uint32_t>(trailer[0]) << 24 |
                  static_cast<std::uint32_t>(trailer[1]) << 16 |
                  static_cast<std::uint32_t>(trailer[2]) << 8 | trailer[3];
    return trace;
}

// Moves the run down to bit 0 and leaves the spare high bits zero, so equal runs compare equal as
// bytes wherever they began. Ten bits take two bytes, the top six bits zero. The caller must keep
// the range inside the data.
std::vector<unsigned char> bits_at(const unsigned char *data, std::size_t bit_offset,
                                   std::size_t bit_length)
{
    std::vector<unsigned char> bits((bit_length + 7) / 8, 0);
    for (std::size_t i = 0; i < bit_length; ++i) {
        std::size_t from = bit_offset + i;
        unsigned bit = (data[from / 8] >> (from % 8)) & 1u;
        bits[i / 8] = static_cast<unsigned char>(bits[i / 8] | bit << (i % 8));
    }
    return bits;
}

std::vector<unsigned char> zlib_like_libpng(const unsigned char *data, std::size_t size,
                                            const std::vector<std::size_t> &feed,
                                            const deflate_settings &settings,
                                            std::size_t output_buffer)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, settings.window_bits, 8,
                     settings.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: cannot start deflate");
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(output_buffer);
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    // Appends what deflate has written so far and hands it the whole buffer again.
    auto take_output = [&]() {
        out.insert(out.end(), buffer.data(), stream.next_out);
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
    };
    // An empty feed still makes one chunk, even of size 0.
    std::vector<std::size_t> chunks = feed.empty() ? std::vector<std::size_t>{size} : feed;
    std::size_t fed = 0;
    int ret = Z_OK;
    for (std::size_t chunk : chunks) {
        stream.next_in = const_cast<Bytef *>(data + fed);
        stream.avail_in = static_cast<uInt>(chunk);
        fed += chunk;
        // Runs until the chunk is used up, and empties the buffer only when full, so part of it
        // can carry over to the next chunk.
        do {
            ret = deflate(&stream, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_BUF_ERROR)
                break;
            if (stream.avail_out == 0)
                take_output();
        } while (stream.avail_in > 0);
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            break;
    }
    if (fed != size)
        ret = Z_DATA_ERROR;
    // Z_BUF_ERROR just means that a call could make no progress. It is cleared so that the
    // finishing loop starts.
    if (ret == Z_BUF_ERROR)
        ret = Z_OK;
    while (ret == Z_OK) {
        ret = deflate(&stream, Z_FINISH);
        if (stream.avail_out == 0 || ret == Z_STREAM_END)
            take_output();
    }
    // Called before the throw, so zlib's state is freed on failure as well.
    deflateEnd(&stream);
    if (ret != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate failed");
    return out;
}

std::vector<unsigned char> noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data(size);
    for (unsigned char &byte : data)
        byte = static_cast<unsigned char>(random());
    return data;
}

// The words come from a seeded generator, so a shorter text is a prefix of a longer one with the
// same seed. The final resize may cut a word.
std::vector<unsigned char> text_like(std::size_t size, unsigned seed)
{
    const char *words[] = {"halve ", "the ",  "picture ", "top ",    "bottom ", "row ",
                           "of ",    "into ", "halves ",  "pixels ", ", ",      ".\n"};
    std::mt19937 random(seed);
    std::vector<unsigned char> data;
    while (data.size() < size) {
        const std::string word = words[random() % 12];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}
