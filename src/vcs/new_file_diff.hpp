// git's diff of a new file against nothing (`git diff --no-index /dev/null <file>`), written
// natively: a few thousand untracked files then cost no git process each. It holds for a
// regular file that no git attribute touches, under git's default diff settings; the caller
// asks git for what only git knows (whether attributes or settings apply, and how long the
// abbreviated object names are).
#pragma once

#include <string>
#include <string_view>

namespace vcs {

// git's object name of a blob with this content: the SHA-1 of "blob <size>\0<content>", in
// lower-case hex.
std::string blob_name(std::string_view content);

// `prefix` ("a/", "b/") before a name as git printed it, inside the name's quotes when git quoted
// it, as git writes the names of a diff ("a/x", "\"a/caf\\303\\251\""): so the name is read back
// whole.
std::string prefixed_name(std::string_view prefix, std::string_view name);

// git's diff of a new file, in two pieces around the "index <old>..<new>" line, whose
// abbreviations only git can tell.
struct NewFileDiff {
    std::string header;  // "diff --git a/<name> b/<name>" and "new file mode <mode>", each ending
                         // with a line feed
    std::string blob;    // the content's full object name
    std::string body;    // what follows the index line: the "---"/"+++" lines and one hunk, the
                         // "Binary files" line, or nothing for an empty file
};

// The diff of the file named `name` (as `git ls-files` printed it, quoted or not; `path` is its
// bytes) with `content`; `executable` when its owner may run it.
NewFileDiff new_file_diff(std::string_view name, std::string_view path, bool executable,
                          std::string_view content);

}  // namespace vcs
