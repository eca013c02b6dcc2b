// Text handling with the host interpreter's meaning: its UTF-8 decoder, its universal line ends
// and its white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace comments {

// What Python's `open(path, encoding="utf-8", errors="ignore").read()` gives for these bytes:
// every byte sequence that is not well-formed UTF-8 dropped, then "\r\n" and lone "\r" turned
// into "\n". Well-formed text without "\r" (the usual case) comes back as `raw` itself;
// otherwise the decoded text is built in `storage`.
std::string_view decode_source(std::string_view raw, std::string& storage);

// The lines that `for line in open(path, encoding="utf-8")` yields before a decoding error
// stops it (all lines when there is none), each with its line end removed. Python decodes such
// a file in 8 KiB chunks, so the lines of the chunk that holds the bad bytes are lost too.
std::vector<std::string> strict_text_lines(std::string_view raw);

// `str.strip()`: removes Python's Unicode white space from both ends. The text may hold encoded
// surrogates (from a Python text that had them), which are not white space.
std::string_view strip_python_space(std::string_view text);

// `str.rstrip()`: the same, at the end only.
std::string_view rstrip_python_space(std::string_view text);

// True when `raw` is well-formed UTF-8 as the host's strict decoder reads it (no surrogates,
// nothing above U+10FFFF, no overlong forms).
bool is_well_formed_utf8(std::string_view raw);

}  // namespace comments
