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
// showing nothing itself, is shown as "<U+", its upper-case hex digits (four at least) and ">"
// (U+202E as "<U+202E>", U+E0041 as "<U+E0041>"), so that no text reads reversed or hides what
// follows. The rule: every format character (Unicode category Cf, as the interpreter the modules
// are built for knows it), the combining grapheme joiner U+034F, the Hangul fillers U+115F,
// U+1160, U+3164 and U+FFA0, and the line and paragraph separators U+2028 and U+2029. Not among
// them: the joiners U+200C and U+200D, which emoji sequences and several scripts need, and the
// tag characters of a flag's emoji tag sequence (U+1F3F4, two to seven tags of digits and
// lower-case letters U+E0030..U+E0039 and U+E0061..U+E007A, U+E007F), which print as they are. A
// byte that begins no well-formed UTF-8 sequence (as the interpreter's strict decoder reads one) is
// kept as it is, on its own: the bytes after it are looked at afresh, so none of them is swallowed
// as its continuation.
std::string printable_text(std::string_view text);

// `text` without its control characters (C0 line ends and tabs included, DEL, C1) and its hidden
// format characters (the rule `printable_text` shows them by, a flag's tags kept), for a name
// from outside that becomes a file name.
std::string without_hidden_characters(std::string_view text);

}  // namespace base
