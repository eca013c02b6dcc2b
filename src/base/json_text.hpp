// JSON text exactly as the interpreter's `json` module writes it with `ensure_ascii=False` and an
// indent: texts escaped as its encoder escapes them, integers in decimal, and the line breaks and
// indentation of its pretty-printer. Texts come as the interpreter holds them: code units of one
// byte (Latin-1), two bytes (UCS-2) or four bytes (UCS-4), one unit per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json_text {

// Appends the quoted JSON form of a text to `out` in UTF-8: the quotation mark, the backslash
// and the control characters below U+0020 escaped ("\n", "\r", "\t", "\b", "\f" by their short
// escapes, the others as "\u00xx"), every other character as itself. False, with `out` cut back
// to where it was, when the text holds a lone surrogate, which no UTF-8 file can hold.
template <typename Unit>
bool append_string(std::string& out, const Unit* units, std::size_t length);

extern template bool append_string(std::string&, const std::uint8_t*, std::size_t);
extern template bool append_string(std::string&, const std::uint16_t*, std::size_t);
extern template bool append_string(std::string&, const std::uint32_t*, std::size_t);

// The same for a text held as UTF-8. False, with `out` as it was, when `text` is not
// well-formed UTF-8 (a lone surrogate's bytes included): the interpreter's text would differ.
bool append_utf8_string(std::string& out, std::string_view text);

// Appends an integer in decimal, as `int.__repr__` writes it.
void append_integer(std::string& out, long long value);

// Appends a line break and the indentation of nesting level `level` (`width` spaces a level).
void append_line_break(std::string& out, std::size_t level, std::size_t width);

}  // namespace json_text
