// The file names of a documentation set. The plan that names them is written by the AI service,
// so a name is used only when it stays inside the documents folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docs {

// The components of `name` below the documents folder (sub-folders first, the file last), or
// nothing when the name is not one relative path inside it: empty, absolute, with a drive
// letter, with a ".." component (split at "/" and "\"), with a NUL byte, or naming the folder
// itself. "." and empty components are dropped, as path joining drops them.
std::optional<std::vector<std::string>> document_name_parts(std::string_view name);

// The name of the document at `position` (counting from 1) when its plan entry gives none or an
// unusable one: at least two digits, then "_document.md".
std::string numbered_document_name(std::size_t position);

}  // namespace docs
