#include "setup/key_scrambling.hpp"

#include <array>

namespace setup {

namespace {

static_assert(kPlainAlphabet.size() == 64 && kScrambledAlphabet.size() == 64);

using ByteMap = std::array<char, 256>;

// A byte table that maps `from[i]` to `to[i]` and every other byte to itself.
constexpr ByteMap byte_map(std::string_view from, std::string_view to) {
    ByteMap map{};
    for (std::size_t byte = 0; byte < map.size(); ++byte) map[byte] = static_cast<char>(byte);
    for (std::size_t i = 0; i < from.size(); ++i) {
        map[static_cast<unsigned char>(from[i])] = to[i];
    }
    return map;
}

// True when `to` holds each character of `from` exactly once: the table is a permutation.
constexpr bool is_permutation_of(std::string_view from, std::string_view to) {
    for (char c : from) {
        if (to.find(c) == std::string_view::npos || to.find(c) != to.rfind(c)) return false;
    }
    return from.size() == to.size();
}
static_assert(is_permutation_of(kPlainAlphabet, kScrambledAlphabet));

constexpr ByteMap kScramble = byte_map(kPlainAlphabet, kScrambledAlphabet);
constexpr ByteMap kRestore = byte_map(kScrambledAlphabet, kPlainAlphabet);

}  // namespace

std::string scramble_key(std::string_view key, KeyDirection direction) {
    std::string result(key);
    if (!key.starts_with(kSecretKeyPrefix)) return result;
    const ByteMap& map = direction == KeyDirection::scramble ? kScramble : kRestore;
    for (std::size_t i = kSecretKeyPrefix.size(); i < result.size(); ++i) {
        result[i] = map[static_cast<unsigned char>(result[i])];
    }
    return result;
}

}  // namespace setup
