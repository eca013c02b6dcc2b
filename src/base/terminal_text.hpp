// Text from outside (an AI reply, a commit subject, a file name, a file's content) as it may be
// shown on a terminal. Only what is printed goes through here: copies, saves and commits keep the
// text as it came.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Line feeds and tabs stay, a carriage return before a line feed goes, and every other control
// character (C0, DEL, C1) is shown in caret notation ("^[", "^?", "M-^[") so that no escape
// sequence (a new window title, a clipboard write, a hidden link) reaches the terminal. A hidden
// format character, one that changes how the terminal orders or shows the text around it while
// showing nothing itself, is shown as "<U+" and its four upper-case hex digits and ">" (U+202E as
// "<U+202E>"), so that no text reads reversed or hides what follows: the bidirectional
// embeddings, overrides, isolates and marks (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), the zero-width space U+200B, the byte-order mark U+FEFF, and the line and
// paragraph separators U+2028 and U+2029. The joiners U+200C and U+200D are not among them:
// emoji sequences and several scripts need them. A byte that begins no well-formed UTF-8 sequence
// (as the interpreter's strict decoder reads one) is kept as it is, on its own: the bytes after it
// are looked at afresh, so none of them is swallowed as its continuation.
std::string printable_text(std::string_view text);

// `text` without its control characters (C0 line ends and tabs included, DEL, C1) and its hidden
// format characters, for a name from outside that becomes a file name.
std::string without_hidden_characters(std::string_view text);

}  // namespace base
