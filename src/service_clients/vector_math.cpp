/*
 * Pure C++ arithmetic and text splitting behind vector_link: cosine similarity over doubles and
 * chunk boundaries over a string's code units of any width. Neither function touches Python
 * objects, so callers may run them with the GIL released. chunk_pieces returns index ranges, which
 * the caller turns into substrings.
 */
#include "service_clients/vector_math.hpp"

#include <algorithm>
#include <cmath>

namespace service_clients {

namespace {

// Runs over first's length; second must be at least as long, which the module's equal-length check
// ensures.
double sum_of_products(std::span<const double> first, std::span<const double> second) {
    double sum = 0.0;
    for (std::size_t i = 0; i < first.size(); ++i) sum += first[i] * second[i];
    return sum;
}

// Break characters in the order they are tried.
constexpr char32_t kBreaks[] = {U'\u3002', U'\n', U' '};

}  // namespace

std::optional<double> cosine_similarity(std::span<const double> first,
                                        std::span<const double> second) {
    const double dot_product = sum_of_products(first, second);
    const double norm1 = std::sqrt(sum_of_products(first, first));
    const double norm2 = std::sqrt(sum_of_products(second, second));
    // A zero vector gives 0.0 rather than a division by zero.
    if (norm1 == 0.0 || norm2 == 0.0) return 0.0;
    const double norms = norm1 * norm2;
    // Both norms are nonzero but their product rounds to zero; nullopt tells the caller to
    // recompute in Python.
    if (norms == 0.0) return std::nullopt;
    return dot_product / norms;
}

template <typename CodeUnit>
std::vector<TextPiece> chunk_pieces(std::span<const CodeUnit> text, std::size_t chunk_size,
                                    std::ptrdiff_t overlap) {
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    const auto size = static_cast<std::ptrdiff_t>(chunk_size);
    // Beyond ±length an overlap changes nothing, and within it no position can overflow.
    overlap = std::clamp(overlap, -length, length);

    std::vector<TextPiece> pieces;
    std::ptrdiff_t start = 0;
    while (start < length) {
        std::ptrdiff_t end = start + size;
        // The final piece needs no break search.
        if (end < length) {
            // A break counts only after the window's first position.
            auto window_begin = text.begin() + start + 1;
            auto window_end = text.begin() + end;
            for (char32_t wanted : kBreaks) {
                // Searching backwards finds the last break, and end is one past it, so the break
                // stays in this piece and each piece found this way has at least two units.
                auto found = std::find(std::make_reverse_iterator(window_end),
                                       std::make_reverse_iterator(window_begin), wanted);
                if (found != std::make_reverse_iterator(window_begin)) {
                    end = found.base() - text.begin();
                    break;
                }
            }
        }
        pieces.push_back(
            {static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(end, length))});
        if (end >= length) break;
        // start + 1 guarantees progress even when the overlap reaches the piece length; e.g.
        // length 10, size 4, overlap 1 and no breaks give [0,4), [3,7), [6,10).
        start = std::max(start + 1, end - overlap);
    }
    return pieces;
}

// One instantiation for each code-unit width the module passes.
template std::vector<TextPiece> chunk_pieces(std::span<const std::uint8_t>, std::size_t,
                                             std::ptrdiff_t);
template std::vector<TextPiece> chunk_pieces(std::span<const std::uint16_t>, std::size_t,
                                             std::ptrdiff_t);
template std::vector<TextPiece> chunk_pieces(std::span<const std::uint32_t>, std::size_t,
                                             std::ptrdiff_t);

}  // namespace service_clients
