// What a text sent to the AI service may carry. The service speaks JSON, which holds only valid
// Unicode: a file name that is not valid UTF-8 is written with its stray bytes escaped, so one such
// name neither fails a request nor disappears from a listing. A name's control characters and
// line and paragraph separators are written escaped too, so a name never breaks the line it
// stands on and never adds lines of its own to a listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boundary {

// `bytes` with every byte that is not part of a valid UTF-8 sequence written as "\xNN" (two
// lower-case hex digits), as the interpreter's `bytes.decode("utf-8", "backslashreplace")`
// writes it. Valid text comes back unchanged.
std::string escaped_text(std::string_view bytes);

// A name as `escaped_text` writes it, and its control characters as the interpreter's string
// escapes write them: tab, line feed and carriage return as "\t", "\n" and "\r", the other C0
// characters and DEL as "\xNN", the C1 characters as "\u0080".."\u009f" (so that none reads
// as a stray byte), and the line and paragraph separators, which many readers take for a line
// break, as "\u2028" and "\u2029". A name without stray bytes, control characters or separators
// comes back unchanged.
std::string escaped_name(std::string_view bytes);

// The bytes that `escaped_name` writes as `text` (its hex digits read in either case), when
// `text` holds at least one escape that stands for a stray byte, a control character or a
// separator; nothing otherwise. This leads a name that was sent escaped back to the file it names.
std::optional<std::string> unescaped_bytes(std::string_view text);

}  // namespace boundary
