// Vector similarity and text chunking for the embeddings client; plain C++, no interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace service_clients {

// Cosine similarity of two vectors of equal length, with the host's float arithmetic: each sum
// runs left to right from zero, and a zero norm gives 0.0. No value when the product of the norms
// is zero although neither norm is (it underflowed): the host raises its division error there.
std::optional<double> cosine_similarity(std::span<const double> first,
                                        std::span<const double> second);

// A piece of a text, as code point positions [begin, end).
struct TextPiece {
    std::size_t begin;
    std::size_t end;
};

// Cuts a text of more than `chunk_size` code points (chunk_size >= 1) into overlapping pieces that
// end, where the window allows, after its last ideographic full stop, else its last line feed,
// else its last space; the next piece starts `overlap` code points before the end of the one
// before, but always at least one after its start. A negative overlap leaves gaps.
// `CodeUnit` is one of the interpreter's fixed-width text storages (1, 2 or 4 bytes a code point).
template <typename CodeUnit>
std::vector<TextPiece> chunk_pieces(std::span<const CodeUnit> text, std::size_t chunk_size,
                                    std::ptrdiff_t overlap);

extern template std::vector<TextPiece> chunk_pieces(std::span<const std::uint8_t>, std::size_t,
                                                    std::ptrdiff_t);
extern template std::vector<TextPiece> chunk_pieces(std::span<const std::uint16_t>, std::size_t,
                                                    std::ptrdiff_t);
extern template std::vector<TextPiece> chunk_pieces(std::span<const std::uint32_t>, std::size_t,
                                                    std::ptrdiff_t);

}  // namespace service_clients
