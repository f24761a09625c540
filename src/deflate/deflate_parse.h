#ifndef HALVE_DEFLATE_PARSE_H
#define HALVE_DEFLATE_PARSE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One symbol as zlib tallies it: distance 0 is a literal (value is the byte);
// otherwise a match of length value + 3 at that distance (1..32768). One made
// with no values is left unset, so that a vector of them is sized without
// being written.
struct deflate_symbol {
    deflate_symbol() {}
    deflate_symbol(std::uint16_t distance_, std::uint8_t value_)
        : distance(distance_), value(value_)
    {
    }
    std::uint16_t distance;
    std::uint8_t value;
};

// One block as zlib cuts it: its symbols [first_symbol, first_symbol +
// symbol_count) and the input bytes it covers [input_begin, input_end);
// may_store: zlib still held those bytes in its window when it flushed the
// block (block_start >= 0), so a stored block is possible; last: the final
// block (BFINAL). Every block but perhaps the last holds 16383 symbols; the
// last may hold none (zlib then writes an empty final block).
struct deflate_block {
    std::size_t first_symbol, symbol_count, input_begin, input_end;
    bool may_store, last;
};

// Level 6 and memLevel 8 always; window_bits 9..15 (8 is taken as 9, as zlib
// does); filtered: Z_FILTERED, else Z_DEFAULT_STRATEGY.
struct deflate_settings {
    int window_bits;
    bool filtered;
};

// The symbols of the whole stream in order, and the blocks that cut them.
struct deflate_parse {
    std::vector<deflate_symbol> symbols;
    std::vector<deflate_block> blocks;
};

// Runs every task, perhaps at once on idle threads; returns when all are done.
using run_tasks = std::function<void(std::vector<std::function<void()>> &)>;

// Runs tasks through run, or one after another when there is no run or no
// more than one task.
inline void run_each(const run_tasks &run, std::vector<std::function<void()>> &tasks)
{
    if (run && tasks.size() > 1)
        run(tasks);
    else
        for (std::function<void()> &task : tasks)
            task();
}

// A piece shorter than this costs more to start (its chains are seeded with
// a window's strings) than to parse. Tests cut shorter ones, so that a few
// kilobytes reach the join.
inline constexpr std::size_t shortest_deflate_piece = 4096;

// The symbols and blocks zlib 1.2.13's deflate makes of data[0, size) at
// level 6 with settings, fed as libpng feeds it: one deflate() call with
// Z_NO_FLUSH per chunk of feed (whose sizes add up to size; an empty feed
// means one chunk of all), then Z_FINISH. Parses up to segments pieces of the
// input (none shorter than shortest_piece bytes) at once through run, and
// joins them into the one parse zlib makes. Throws std::invalid_argument for
// a feed that does not add up to size, window_bits outside 8..15, or a
// shortest_piece of 0.
deflate_parse parse_deflate(const unsigned char *data, std::size_t size,
                            const std::vector<std::size_t> &feed, const deflate_settings &settings,
                            const run_tasks &run, unsigned segments,
                            std::size_t shortest_piece = shortest_deflate_piece);

#endif
