// What a text sent to the AI service may carry. The service speaks JSON, which holds only valid
// Unicode: a file name that is not valid UTF-8 is written with its stray bytes escaped, so one such
// name neither fails a request nor disappears from a listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boundary {

// `bytes` with every byte that is not part of a valid UTF-8 sequence written as "\xNN" (two
// lower-case hex digits), as the interpreter's `bytes.decode("utf-8", "backslashreplace")`
// writes it. Valid text comes back unchanged.
std::string escaped_text(std::string_view bytes);

// The bytes that `escaped_text` writes as `text` (its hex digits read in either case), when
// `text` holds at least one "\xNN" that stands for a stray byte; nothing otherwise. This leads
// a name that was sent escaped back to the file it names.
std::optional<std::string> unescaped_bytes(std::string_view text);

}  // namespace boundary
