// Text from outside (an AI reply, a commit subject, a file name, a file's content) as it may be
// shown on a terminal. Only what is printed goes through here: copies, saves and commits keep the
// text as it came.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Line feeds and tabs stay, a carriage return before a line feed goes, and every other control
// character (C0, DEL, C1) is shown in caret notation ("^[", "^?", "M-^[") so that no escape
// sequence (a new window title, a clipboard write, a hidden link) reaches the terminal.
std::string printable_text(std::string_view text);

// `text` without its control characters (C0 line ends and tabs included, DEL, C1), for a name
// from outside that becomes a file name.
std::string without_control_characters(std::string_view text);

}  // namespace base
