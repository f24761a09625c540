#include "deflate/block_cut.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>

namespace {

// A block that may be stored lies in zlib's window, which slides before its
// loop comes within min_lookahead of its end: stored, it fits LEN's 16 bits.
constexpr std::size_t largest_window = std::size_t(1) << 15;
static_assert(2 * largest_window - min_lookahead <= 0xffff, "a storable block fits LEN");

// The blocks zlib cuts: one whenever its buffer holds block_symbols symbols
// tallied in its loop, and the last (perhaps empty) when it finishes, which
// holds a final literal tallied after the loop if there is one. A block may
// be stored if its first byte has not slid out of the window by the time
// zlib flushes it: for one cut in the loop, at the loop top after its last
// symbol's start. ends and last_starts: each full block's end and its last
// symbol's start.
std::vector<deflate_block> cut_blocks(std::size_t symbols, const std::vector<std::size_t> &ends,
                                      const std::vector<std::size_t> &last_starts,
                                      const std::vector<std::size_t> &slides, std::size_t window,
                                      std::size_t size)
{
    std::vector<deflate_block> blocks;
    std::size_t begin = 0, slid = 0;
    for (std::size_t b = 0; b < ends.size(); ++b) {
        while (slid < slides.size() && slides[slid] <= last_starts[b] + 1)
            ++slid;
        blocks.push_back(
            {b * block_symbols, block_symbols, begin, ends[b], begin >= slid * window, false});
        begin = ends[b];
    }
    std::size_t first = ends.size() * block_symbols;
    blocks.push_back({first, symbols - first, begin, size, begin >= slides.size() * window, true});
    return blocks;
}

// Copies from into symbols at at, noting the end and last start of each of
// the first full_blocks blocks that ends in it.
void place_stretch(const stretch &from, std::size_t at, std::vector<deflate_symbol> &symbols,
                   std::size_t full_blocks, std::vector<std::size_t> &ends,
                   std::vector<std::size_t> &last_starts)
{
    const deflate_symbol *source = from.symbols->data() + from.first;
    deflate_symbol *target = symbols.data() + at;
    if (source != target)
        std::copy(source, source + from.count, target);
    std::size_t position = from.position;
    std::size_t next_end = (at / block_symbols + 1) * block_symbols - 1;
    for (std::size_t i = 0; i < from.count; ++i) {
        std::size_t length = source[i].distance == 0 ? 1 : source[i].value + min_match;
        if (at + i == next_end) {
            std::size_t b = next_end / block_symbols;
            if (b < full_blocks) {
                last_starts[b] = position;
                ends[b] = position + length;
            }
            next_end += block_symbols;
        }
        position += length;
    }
}

} // namespace

// The stretches laid out one after the other, through run, and cut into
// blocks. The first stretch's symbols become the result's.
deflate_parse assemble(const parse_context &context, std::vector<stretch> stretches,
                       std::vector<deflate_symbol> &&first_symbols, bool final_literal,
                       const std::vector<std::size_t> &slides, const run_tasks &run)
{
    std::size_t total = 0;
    for (const stretch &part : stretches)
        total += part.count;
    std::size_t full_blocks = (total - (final_literal ? 1 : 0)) / block_symbols;
    std::vector<std::size_t> ends(full_blocks), last_starts(full_blocks);
    deflate_parse result;
    result.symbols = std::move(first_symbols);
    result.symbols.resize(total);
    stretches[0].symbols = &result.symbols;
    std::vector<std::function<void()>> tasks;
    std::size_t at = 0;
    for (const stretch &part : stretches) {
        tasks.push_back([&, part, at]() {
            place_stretch(part, at, result.symbols, full_blocks, ends, last_starts);
        });
        at += part.count;
    }
    run_each(run, tasks);
    result.blocks = cut_blocks(total, ends, last_starts, slides, context.window, context.size);
    return result;
}

void cut_batch(const std::vector<stretch> &stretches, const std::vector<std::size_t> &slides,
               bool last, bool final_literal, std::size_t window, std::size_t size,
               block_cutter &cutter, const run_tasks &run)
{
    std::vector<deflate_symbol> &symbols = cutter.symbols;
    const std::size_t open = symbols.size();
    assert(open < block_symbols);
    std::size_t total = open;
    for (const stretch &part : stretches)
        total += part.count;
    const std::size_t full_blocks = (total - (last && final_literal ? 1 : 0)) / block_symbols;
    cutter.ends.resize(full_blocks);
    cutter.last_starts.resize(full_blocks);
    symbols.resize(total);
    std::vector<std::function<void()>> tasks;
    std::size_t at = open;
    for (const stretch &part : stretches) {
        tasks.push_back([&, part, at]() {
            place_stretch(part, at, symbols, full_blocks, cutter.ends, cutter.last_starts);
        });
        at += part.count;
    }
    run_each(run, tasks);

    cutter.slides.insert(cutter.slides.end(), slides.begin(), slides.end());
    cutter.blocks.clear();
    std::size_t begin = cutter.open_begin, passed = 0;
    for (std::size_t b = 0; b < full_blocks; ++b) {
        while (passed < cutter.slides.size() && cutter.slides[passed] <= cutter.last_starts[b] + 1)
            ++passed;
        const bool may_store = begin >= (cutter.slid + passed) * window;
        cutter.blocks.push_back(
            {b * block_symbols, block_symbols, begin, cutter.ends[b], may_store, false});
        begin = cutter.ends[b];
    }
    if (last) {
        const std::size_t first = full_blocks * block_symbols;
        const bool may_store = begin >= (cutter.slid + cutter.slides.size()) * window;
        cutter.blocks.push_back({first, total - first, begin, size, may_store, true});
    }
    cutter.open_begin = begin;
    cutter.slides.erase(cutter.slides.begin(),
                        cutter.slides.begin() + static_cast<std::ptrdiff_t>(passed));
    cutter.slid += passed;
    cutter.kept_from = last ? total : full_blocks * block_symbols;
}

void keep_open_block(block_cutter &cutter)
{
    std::vector<deflate_symbol> &symbols = cutter.symbols;
    std::copy(symbols.begin() + static_cast<std::ptrdiff_t>(cutter.kept_from), symbols.end(),
              symbols.begin());
    symbols.resize(symbols.size() - cutter.kept_from);
    cutter.kept_from = 0;
}
