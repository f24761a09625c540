#include "deflate/png_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// libpng works a row's sums out one filter after another and stops a sum as
// soon as it passes the best so far; since a sum only grows, that gives the
// same choice as the whole sums compared, which are worked out here in one
// pass over the row.

namespace {

constexpr unsigned rgba_bytes = 4;
// The filter bytes, in the order libpng tries the filters.
constexpr unsigned char none_type = 0, sub_type = 1, up_type = 2, avg_type = 3, paeth_type = 4;
constexpr unsigned filter_types = 5;
// Rows are filtered in pieces at once of about this many bytes.
constexpr std::size_t piece_bytes = 1024 * 1024;

// A byte taken as signed, its magnitude: 0..128.
inline unsigned magnitude(unsigned byte)
{
    return byte < 128 ? byte : 256 - byte;
}

// Of a, b and c, the one nearest to a + b - c, a before b before c on a tie.
inline unsigned paeth_predictor(unsigned a, unsigned b, unsigned c)
{
    const int p = static_cast<int>(b) - static_cast<int>(c);
    const int pc = static_cast<int>(a) - static_cast<int>(c);
    const int pa = p < 0 ? -p : p;
    const int pb = pc < 0 ? -pc : pc;
    const int pabc = p + pc < 0 ? -(p + pc) : p + pc;
    const unsigned b_or_c = pb <= pabc ? b : c;
    return pa <= pb && pa <= pabc ? a : b_or_c;
}

// The sums of magnitudes of a row's bytes under each filter.
struct filter_totals {
    std::size_t sums[filter_types];
};

// Bytes [from, to) of row, one at a time. Before the first pixel_bytes
// bytes there is no pixel, taken as zeros.
void sum_bytes(const unsigned char *row, const unsigned char *above, std::size_t from,
               std::size_t to, unsigned pixel_bytes, filter_totals &totals)
{
    std::size_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
    for (std::size_t i = from; i < to; ++i) {
        const bool first = i < pixel_bytes;
        const unsigned x = row[i], b = above[i];
        const unsigned a = first ? 0 : row[i - pixel_bytes];
        const unsigned c = first ? 0 : above[i - pixel_bytes];
        none += magnitude(x);
        sub += magnitude((x - a) & 0xff);
        up += magnitude((x - b) & 0xff);
        avg += magnitude((x - (a + b) / 2) & 0xff);
        paeth += magnitude((x - paeth_predictor(a, b, c)) & 0xff);
    }
    totals.sums[none_type] += none;
    totals.sums[sub_type] += sub;
    totals.sums[up_type] += up;
    totals.sums[avg_type] += avg;
    totals.sums[paeth_type] += paeth;
}

void filter_bytes(unsigned type, const unsigned char *row, const unsigned char *above,
                  std::size_t from, std::size_t to, unsigned pixel_bytes, unsigned char *out)
{
    for (std::size_t i = from; i < to; ++i) {
        const bool first = i < pixel_bytes;
        const unsigned x = row[i], b = above[i];
        const unsigned a = first ? 0 : row[i - pixel_bytes];
        const unsigned c = first ? 0 : above[i - pixel_bytes];
        unsigned value = x;
        if (type == sub_type)
            value = x - a;
        else if (type == up_type)
            value = x - b;
        else if (type == avg_type)
            value = x - (a + b) / 2;
        else if (type == paeth_type)
            value = x - paeth_predictor(a, b, c);
        out[i] = static_cast<unsigned char>(value);
    }
}

#ifdef __SSE2__
// Sixteen bytes at once, the same sums and bytes, for bytes that all have a
// pixel before them.

inline __m128i load(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline __m128i magnitudes(__m128i bytes)
{
    return _mm_min_epu8(bytes, _mm_sub_epi8(_mm_setzero_si128(), bytes));
}

// The mean of a and b rounded down, bytewise.
inline __m128i mean_down(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i absolute16(__m128i v)
{
    const __m128i sign = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

// paeth_predictor in eight 16-bit lanes.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i p = _mm_sub_epi16(b, c);
    const __m128i pc = _mm_sub_epi16(a, c);
    const __m128i pa = absolute16(p);
    const __m128i pb = absolute16(pc);
    const __m128i pabc = absolute16(_mm_add_epi16(p, pc));
    const __m128i take_c = _mm_cmpgt_epi16(pb, pabc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pabc));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth_predictors(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low =
        paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high =
        paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// The magnitudes of sixteen bytes summed into two 64-bit lanes.
inline __m128i magnitude_sum(__m128i bytes)
{
    return _mm_sad_epu8(magnitudes(bytes), _mm_setzero_si128());
}

inline std::size_t lanes_total(__m128i sums)
{
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Sums from from up to the last whole sixteen bytes before to, and returns
// where it stopped. A lane's low 32 bits hold the sum of up to 2^24 bytes,
// so longer rows are summed in turns of that many.
std::size_t sum_wide(const unsigned char *row, const unsigned char *above, std::size_t from,
                     std::size_t to, unsigned pixel_bytes, filter_totals &totals)
{
    constexpr std::size_t turn = std::size_t{1} << 24;
    std::size_t i = from;
    while (i + 16 <= to) {
        __m128i none = _mm_setzero_si128(), sub = none, up = none, avg = none, paeth = none;
        const std::size_t stop = std::min(to, i + turn);
        for (; i + 16 <= stop; i += 16) {
            const __m128i x = load(row + i), a = load(row + i - pixel_bytes);
            const __m128i b = load(above + i), c = load(above + i - pixel_bytes);
            none = _mm_add_epi64(none, magnitude_sum(x));
            sub = _mm_add_epi64(sub, magnitude_sum(_mm_sub_epi8(x, a)));
            up = _mm_add_epi64(up, magnitude_sum(_mm_sub_epi8(x, b)));
            avg = _mm_add_epi64(avg, magnitude_sum(_mm_sub_epi8(x, mean_down(a, b))));
            paeth = _mm_add_epi64(paeth, magnitude_sum(_mm_sub_epi8(x, paeth_predictors(a, b, c))));
        }
        totals.sums[none_type] += lanes_total(none);
        totals.sums[sub_type] += lanes_total(sub);
        totals.sums[up_type] += lanes_total(up);
        totals.sums[avg_type] += lanes_total(avg);
        totals.sums[paeth_type] += lanes_total(paeth);
    }
    return i;
}

std::size_t filter_wide(unsigned type, const unsigned char *row, const unsigned char *above,
                        std::size_t from, std::size_t to, unsigned pixel_bytes, unsigned char *out)
{
    std::size_t i = from;
    for (; i + 16 <= to; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - pixel_bytes);
        const __m128i b = load(above + i), c = load(above + i - pixel_bytes);
        __m128i value = x;
        if (type == sub_type)
            value = _mm_sub_epi8(x, a);
        else if (type == up_type)
            value = _mm_sub_epi8(x, b);
        else if (type == avg_type)
            value = _mm_sub_epi8(x, mean_down(a, b));
        else if (type == paeth_type)
            value = _mm_sub_epi8(x, paeth_predictors(a, b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), value);
    }
    return i;
}
#else
std::size_t sum_wide(const unsigned char *, const unsigned char *, std::size_t from, std::size_t,
                     unsigned, filter_totals &)
{
    return from;
}

std::size_t filter_wide(unsigned, const unsigned char *, const unsigned char *, std::size_t from,
                        std::size_t, unsigned, unsigned char *)
{
    return from;
}
#endif

filter_totals filter_sums(const unsigned char *row, const unsigned char *above,
                          std::size_t row_bytes, unsigned pixel_bytes)
{
    filter_totals totals{};
    const std::size_t first = std::min<std::size_t>(pixel_bytes, row_bytes);
    sum_bytes(row, above, 0, first, pixel_bytes, totals);
    const std::size_t rest = sum_wide(row, above, first, row_bytes, pixel_bytes, totals);
    sum_bytes(row, above, rest, row_bytes, pixel_bytes, totals);
    return totals;
}

void apply_filter(unsigned type, const unsigned char *row, const unsigned char *above,
                  std::size_t row_bytes, unsigned pixel_bytes, unsigned char *out)
{
    out[0] = static_cast<unsigned char>(type);
    unsigned char *to = out + 1;
    if (type == none_type) {
        std::memcpy(to, row, row_bytes);
        return;
    }
    const std::size_t first = std::min<std::size_t>(pixel_bytes, row_bytes);
    filter_bytes(type, row, above, 0, first, pixel_bytes, to);
    const std::size_t rest = filter_wide(type, row, above, first, row_bytes, pixel_bytes, to);
    filter_bytes(type, row, above, rest, row_bytes, pixel_bytes, to);
}

// The filter libpng takes: the least sum among those tried, the first on a
// tie. With a single filter nothing is summed. A row so long that the sums
// could overflow gets the lowest filter of the set alone.
unsigned chosen_filter(const unsigned char *row, const unsigned char *above, std::size_t row_bytes,
                       unsigned pixel_bytes, unsigned filters)
{
    if (row_bytes >= std::numeric_limits<std::size_t>::max() / 128)
        filters &= 0u - filters;
    unsigned tried = 0, only = none_type;
    for (unsigned type = 0; type < filter_types; ++type)
        if (filters & png_filter_none << type) {
            ++tried;
            only = type;
        }
    if (tried <= 1)
        return only;
    const filter_totals totals = filter_sums(row, above, row_bytes, pixel_bytes);
    unsigned best = filter_types;
    for (unsigned type = 0; type < filter_types; ++type)
        if ((filters & png_filter_none << type) &&
            (best == filter_types || totals.sums[type] < totals.sums[best]))
            best = type;
    return best;
}

// Rows [first, end) into out, which holds every row from row 0 on.
void filter_piece(std::size_t width, std::size_t first, std::size_t end, unsigned filters,
                  const png_row_source &row_at, unsigned char *out)
{
    const std::size_t row_bytes = width * rgba_bytes;
    std::vector<unsigned char> scratch(2 * row_bytes);
    std::vector<unsigned char> zeros;
    unsigned char *current_scratch = scratch.data();
    unsigned char *above_scratch = scratch.data() + row_bytes;
    const unsigned char *above = nullptr;
    if (first > 0) {
        above = row_at(first - 1, above_scratch);
    } else {
        zeros.assign(row_bytes, 0);
        above = zeros.data();
    }
    for (std::size_t y = first; y < end; ++y) {
        const unsigned char *row = row_at(y, current_scratch);
        unsigned char *to = out + y * (row_bytes + 1);
        const unsigned type = chosen_filter(row, above, row_bytes, rgba_bytes, filters);
        apply_filter(type, row, above, row_bytes, rgba_bytes, to);
        above = row;
        // The row just read stays for the next as the one above.
        if (row == current_scratch)
            std::swap(current_scratch, above_scratch);
    }
}

} // namespace

unsigned default_png_filters(std::size_t width, std::size_t height)
{
    unsigned filters =
        png_filter_none | png_filter_sub | png_filter_up | png_filter_avg | png_filter_paeth;
    if (height == 1)
        filters &= ~(png_filter_up | png_filter_avg | png_filter_paeth);
    if (width == 1)
        filters &= ~(png_filter_sub | png_filter_avg | png_filter_paeth);
    return filters;
}

void filter_png_row(const unsigned char *row, const unsigned char *above, std::size_t row_bytes,
                    unsigned pixel_bytes, unsigned filters, unsigned char *out)
{
    std::vector<unsigned char> zeros;
    if (!above) {
        zeros.assign(row_bytes, 0);
        above = zeros.data();
    }
    const unsigned type = chosen_filter(row, above, row_bytes, pixel_bytes, filters);
    apply_filter(type, row, above, row_bytes, pixel_bytes, out);
}

std::vector<unsigned char> filter_png_rows(std::size_t width, std::size_t height,
                                           const png_row_source &row_at, const run_tasks &run)
{
    if (!run)
        return filter_png_rows(width, height, row_at, run_in_order);
    const std::size_t row_bytes = width * rgba_bytes;
    std::vector<unsigned char> out(height * (row_bytes + 1));
    const unsigned filters = default_png_filters(width, height);
    const std::size_t rows_per_piece = std::max<std::size_t>(1, piece_bytes / (row_bytes + 1));
    std::vector<std::function<void()>> tasks;
    for (std::size_t first = 0; first < height; first += rows_per_piece) {
        const std::size_t end = std::min(height, first + rows_per_piece);
        tasks.push_back(
            [&, first, end] { filter_piece(width, first, end, filters, row_at, out.data()); });
    }
    run(tasks);
    return out;
}
