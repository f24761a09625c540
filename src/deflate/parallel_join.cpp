#include "deflate/parallel_join.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace {

// Stops at the first loop top at or past end.
struct stop_at {
    std::size_t end;
    bool operator()(const parse_state &state, parsed_run &)
    {
        return state.lazy.position >= end;
    }
};

// As stop_at, remembering the states a join compares with.
struct stop_at_remembering {
    std::size_t start;
    std::size_t end;
    std::size_t next_sparse;
    bool operator()(const parse_state &state, parsed_run &out)
    {
        std::size_t p = state.lazy.position;
        if (p >= end)
            return true;
        if (p - start < dense_span || p >= next_sparse) {
            out.checkpoints.push_back({state.lazy, state.feed, out.symbols.size()});
            if (p >= next_sparse)
                next_sparse = p + sparse_step;
        }
        return false;
    }
};

// Stops where the parse falls into step with the guessed run, at its
// checkpoint joined_at, or at the first loop top at or past end.
struct stop_in_step {
    const parsed_run &guess;
    std::size_t end;
    std::size_t joined_at = 0;
    bool joined = false;
    bool operator()(const parse_state &state, parsed_run &)
    {
        std::size_t p = state.lazy.position;
        if (p >= end)
            return true;
        const std::vector<checkpoint> &points = guess.checkpoints;
        while (joined_at < points.size() && points[joined_at].lazy.position < p)
            ++joined_at;
        joined = joined_at < points.size() && same_lazy(points[joined_at].lazy, state.lazy) &&
                 same_feed(points[joined_at].feed, state.feed);
        return joined;
    }
};

struct never_stop {
    bool operator()(const parse_state &, parsed_run &)
    {
        return false;
    }
};

// Chains for a run over the stream's bytes from position, with long chains
// of six bytes for Z_FILTERED and of four otherwise.
void seed_piece_chains(const parse_context &context, hash_chains &chains, std::size_t position)
{
    if (context.filtered)
        seed_chains<6>(chains, context.data, context.size, context.window, position);
    else
        seed_chains<4>(chains, context.data, context.size, context.window, position);
}

// A run over the stream's bytes from state, with chains as zlib's were at
// its position.
template <typename stop_check>
void piece_run(const parse_context &context, hash_chains &chains, const parse_state &state,
               parsed_run &out, stop_check &stop)
{
    match_bytes view{context.data, 0};
    if (context.filtered)
        parse_run<false, 6>(context, chains, view, state, out, stop);
    else
        parse_run<false, 4>(context, chains, view, state, out, stop);
}

} // namespace

// Where the pieces parsed at once start, the last entry where the tail
// starts: as many as segments asks for, none shorter than shortest_piece.
std::vector<std::size_t> piece_starts(std::size_t size, unsigned segments,
                                      std::size_t shortest_piece)
{
    std::size_t tail_from = size > tail_length ? size - tail_length : 0;
    std::size_t pieces = std::max<std::size_t>(segments, 1);
    pieces = std::max(pieces, (tail_from + longest_piece - 1) / longest_piece);
    pieces = std::max<std::size_t>(std::min(pieces, tail_from / shortest_piece), 1);
    std::vector<std::size_t> starts(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i)
        starts[i] = tail_from / pieces * i + tail_from % pieces * i / pieces;
    return starts;
}

void clear_run(parsed_run &run)
{
    run.symbols.clear();
    run.slides.clear();
    run.checkpoints.clear();
    run.final_literal = false;
}

void guess_pieces(const parse_context &context, const std::vector<std::size_t> &starts,
                  bool exact_first, feed_walk &walk, const run_tasks &run,
                  std::vector<parsed_run> &guessed)
{
    std::size_t pieces = starts.size() - 1;
    std::vector<feed_state> feeds = guess_feeds(context, starts, walk);
    guessed.resize(pieces);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < pieces; ++i)
        tasks.push_back([&, i]() {
            parse_state state{{starts[i], 0, min_match - 1, false}, feeds[i]};
            parsed_run &out = guessed[i];
            clear_run(out);
            out.end = state;
            if (starts[i] == starts[i + 1])
                return;
            seed_piece_chains(context, out.chains, starts[i]);
            // A loop top makes one symbol at most, and one in each position
            // at most is remembered.
            const std::size_t span = starts[i + 1] - starts[i];
            out.symbols.reserve(span + 2);
            out.checkpoints.reserve(std::min(span, dense_span) + span / sparse_step + 2);
            if (i == 0 && exact_first) {
                stop_at stop{starts[1]};
                piece_run(context, out.chains, state, out, stop);
            } else {
                stop_at_remembering stop{starts[i], starts[i + 1], starts[i] + dense_span};
                piece_run(context, out.chains, state, out, stop);
            }
        });
    run_each(run, tasks);
}

// Where the next symbol of a parse at the top of its loop starts.
std::size_t next_symbol_at(const lazy_state &lazy)
{
    return lazy.position - (lazy.match_available ? 1 : 0);
}

// The parse from each piece before goes on into the next (with the chains
// it ended with, seeded again when they have come far from their base)
// until it reaches a state the guess went through; the guess's parse from
// there on is zlib's. joins keeps the runs in between.
void join_pieces(const parse_context &context, const std::vector<std::size_t> &starts,
                 std::vector<parsed_run> &guessed, std::vector<parsed_run> &joins,
                 std::size_t first, joined_parse &joined, hash_chains *&chains)
{
    joins.resize(guessed.size());
    for (std::size_t i = first; i < guessed.size(); ++i) {
        if (joined.state.lazy.position >= starts[i + 1])
            continue;
        parsed_run &joining = joins[i];
        clear_run(joining);
        if (joined.state.lazy.position - chains->base > longest_piece) {
            seed_piece_chains(context, joining.chains, joined.state.lazy.position);
            chains = &joining.chains;
        }
        std::size_t from = next_symbol_at(joined.state.lazy);
        stop_in_step stop{guessed[i], starts[i + 1]};
        piece_run(context, *chains, joined.state, joining, stop);
        joined.stretches.push_back({&joining.symbols, 0, joining.symbols.size(), from});
        joined.slides.insert(joined.slides.end(), joining.slides.begin(), joining.slides.end());
        joined.state = joining.end;
        if (!stop.joined)
            continue;
        const parsed_run &guess = guessed[i];
        const checkpoint &point = guess.checkpoints[stop.joined_at];
        // Level 6 puts every string in the chains, so in one lazy state and
        // one feed two runs whose chains reach a window back parse alike.
        assert(same_lazy(point.lazy, joined.state.lazy) &&
               same_feed(point.feed, joined.state.feed));
        assert(guess.chains.base + 1 + context.window <=
               std::max(point.lazy.position, context.window));
        joined.stretches.push_back({&guess.symbols, point.symbols,
                                    guess.symbols.size() - point.symbols,
                                    next_symbol_at(point.lazy)});
        for (std::size_t slide : guess.slides)
            if (slide >= point.lazy.position)
                joined.slides.push_back(slide);
        joined.state = guess.end;
        chains = &guessed[i].chains;
    }
}

// The rest of the stream from state, where zlib's lookahead runs short. Its
// matches compare whatever zlib's window holds past the data, but only a
// candidate that matches up to the data's end reads that far, and there the
// lookahead caps the match and nice_match (capped too) ends the search: the
// bytes past the data never change the parse, so zeros stand in for them.
parsed_run run_tail(const parse_context &context, const parse_state &state)
{
    parsed_run tail;
    std::size_t s = state.lazy.position;
    seed_chains<0>(tail.chains, context.data, context.size, context.window, s);
    std::size_t first = s > context.window ? s - context.window : 0;
    std::vector<unsigned char> bytes(context.data + first, context.data + context.size);
    bytes.resize(bytes.size() + max_match + 16, 0);
    never_stop stop;
    parse_run<true, 0>(context, tail.chains, {bytes.data(), first}, state, tail, stop);
    return tail;
}
