// The project drawn as a text tree for the AI service: one line per entry with box-drawing
// connectors, directories before other entries, each directory's contents right below it.
//
// Paths are in the file-system encoding. The drawing touches no Python object; the caller
// decides through `ignored` which entries its `.gitignore` leaves out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/directory_walk.hpp"
#include "base/errors.hpp"

namespace prompting {

// The lines below the root line of the tree of `root`, joined with "\n" (empty when nothing
// is drawn), each name as `boundary::escaped_name` writes it (valid UTF-8, no line break of its
// own); entries with a skipped name are left out, and so are those `ignored` selects: it
// gets each entry's path relative to `root` ("/" between components, no trailing "/"), and so
// are the directories (not links to them) that `directories` does not enter. Links
// to directories inside `root` are followed, but a directory inside itself (a link cycle), or
// the target of a second link to it, is drawn without its contents; a link that leads outside
// `root`, or to a directory that `enters_link_target` refuses (it gets the link's resolved
// target and the resolved `root`), is drawn without its contents too. A directory that may not be
// read ends its own block silently, and so does one below `root` that vanished or cannot be opened;
// other failures of `root` itself throw OsError.
std::string draw_tree(const std::string& root,
                      const std::function<bool(std::string_view relative)>& ignored,
                      base::DirectoryFilter& directories,
                      const std::function<bool(std::string_view real_target,
                                               std::string_view real_root)>& enters_link_target,
                      base::Interrupt& interrupt);

}  // namespace prompting
