// Text operations with the interpreter's meaning, on UTF-8 strings: its white space, its
// UTF-8 decoder with the "replace" and "ignore" error handlers, its universal line ends and its
// line splitting. Results match what the interpreter gives for the same text, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace python_text {

// `str.strip()`: removes Python's Unicode white space from both ends. Bytes that are not
// well-formed UTF-8 (or encoded surrogates) are never white space.
std::string_view strip(std::string_view text);

// `str.rstrip()`: the same, at the end only.
std::string_view rstrip(std::string_view text);

// True when `raw` is well-formed UTF-8 as the interpreter's strict decoder reads it (no encoded
// surrogates, nothing above U+10FFFF, no overlong forms).
bool is_well_formed_utf8(std::string_view raw);

// The length (1 to 4) of the sequence that begins at `at` (< raw.size()) when the strict decoder
// reads it as one character; 0 when the byte there begins no such sequence (a stray byte, a lead
// byte whose continuation bytes are missing or out of range, an overlong form, a surrogate).
std::size_t well_formed_length(std::string_view raw, std::size_t at);

// Appends the UTF-8 form of the code point `c` (a lone surrogate as its three-byte form, as the
// interpreter's "surrogatepass" writes it).
void append_utf8(std::string& out, char32_t c);

// `len(text)` for a text that came from the interpreter (UTF-8, lone surrogates in their encoded
// form): the number of code points.
std::size_t length(std::string_view text);

// `text[:count]` and `text[-count:]` (the whole text when it is shorter), counted in code points.
std::string_view head(std::string_view text, std::size_t count);
std::string_view tail(std::string_view text, std::size_t count);

// True when `str.strip()` of the text would be empty.
inline bool is_blank(std::string_view text) { return strip(text).empty(); }

// `text.split()[0]`: the first run of characters that are not white space; empty when there is
// none.
std::string_view first_word(std::string_view text);

// `int(text)` in base 10 for ASCII digits: white space around, a sign, and single underscores
// between digits allowed; nothing for any other text. Values beyond the range of `long long`
// are clamped to it.
std::optional<long long> parse_int(std::string_view text);

// Universal line ends, as text-mode reading gives them: "\r\n" and a lone "\r" become "\n".
std::string normalize_line_ends(std::string_view text);

// `text.replace("\r\n", "\n")`: only Windows line ends become "\n", a lone "\r" stays, so the
// text keeps the lines its line feeds make. Done in place; a text without "\r" comes back as it is.
std::string crlf_to_lf(std::string text);

// `bytes.lower()`: the ASCII capitals lowered, every other byte as it is.
std::string ascii_lower(std::string_view text);

// `str.split(separator)` for a one-character separator: every piece between separators, empty
// ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

// `str.splitlines()`: splits at every boundary Python recognises ("\n", "\r", "\r\n", "\v",
// "\f", U+001C..U+001E, U+0085, U+2028, U+2029), without the boundaries; a boundary at the very
// end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// `bytes.decode("utf-8", "replace")`: each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_utf8_replacing(std::string_view raw);

// `raw.decode("utf-8", "backslashreplace")`: every byte of an ill-formed sequence written as
// "\xNN" (two lower-case hex digits). Well-formed UTF-8 comes back unchanged.
std::string decode_utf8_escaping(std::string_view raw);

// What `open(path, encoding="utf-8", errors="ignore").read()` gives for these bytes: every byte
// of an ill-formed sequence dropped, then universal line ends. Well-formed text without "\r"
// (the usual case) comes back as `raw` itself; otherwise the text is built in `storage`.
std::string_view decode_utf8_ignoring(std::string_view raw, std::string& storage);

// The lines that `for line in open(path, encoding="utf-8")` yields before a decoding error stops
// it (all lines when there is none), each without its line end. The interpreter decodes such a
// file in 8 KiB chunks, so the lines of the chunk that holds the bad bytes are lost too.
std::vector<std::string> strict_text_lines(std::string_view raw);

// The form the interpreter keeps a text in: one code unit per character, each as wide as the
// largest character needs (1 byte up to U+00FF, 2 up to U+FFFF, else 4).
struct CompactText {
    std::size_t length = 0;      // in characters
    std::uint32_t max_char = 0;  // the largest character; 0 for the empty text
    std::size_t unit_size() const { return max_char < 0x100 ? 1 : max_char < 0x10000 ? 2 : 4; }
};

// Appends the code units of the UTF-8 `text` to `units` (in the machine's byte order), encoded
// surrogates read as the characters they stand for, as the "surrogatepass" handler reads them.
// Nothing, with `units` unchanged, when `text` is not UTF-8 in that sense.
std::optional<CompactText> append_compact(std::string_view text, std::string& units);

}  // namespace python_text
