// The reversible substitution that hides the body of an OpenAI secret key ("sk-..."), the form
// in which the published recommended configuration carries its key. Plain C++.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// The prefix that marks a key to scramble; it is never substituted itself.
inline constexpr std::string_view kSecretKeyPrefix = "sk-";

// The 64 characters the substitution works on, and what each becomes, position for position:
// a fixed one-to-one mapping of the set onto itself. The published key was scrambled with this
// very table, so it can never change.
inline constexpr std::string_view kPlainAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
inline constexpr std::string_view kScrambledAlphabet =
    "1DGwNOCAYQXu3R6Va5LcipyFhMKv08B4TZ-kmSP2nq9lrxIHodWsJ7befj_zUgtE";

enum class KeyDirection { scramble, restore };

// The key with every character of its body after the prefix replaced through the table (or its
// inverse); a text without the prefix, and every character outside the 64, stay as they are. The
// text is UTF-8: every character of the table is ASCII, so no byte of a longer character is ever
// touched.
std::string scramble_key(std::string_view key, KeyDirection direction);

}  // namespace setup
