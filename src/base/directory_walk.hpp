// Directory walks in the two orders the interpreter's own walks give: `Path.rglob("*")` for the
// comment harvester, `os.walk` top-down with pruning for the project listings. Paths are in the
// file-system encoding; both walks poll `interrupt` once per directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace base {

// Every regular file below `root` (links to files included), as `Path(root).rglob("*")` lists
// them: each directory's entries in the order the file system gives them, before the entries of
// its subdirectories, depth first; links to directories are not entered, a directory that may
// not be read is passed over. Other listing failures throw OsError.
void walk_regular_files(
    std::string_view root, Interrupt& interrupt,
    const std::function<void(const std::string& path, bool known_regular)>& on_file);

// A walked entry that is not a directory: a regular file, a link to anything but a directory, a
// broken link or a special file.
struct WalkedFile {
    std::string relative;     // relative to the walk's root, "/" between components
    std::size_t name_offset;  // where the entry's own name begins in `relative`
    bool known_regular;       // the directory listing said: a regular file

    std::string_view name() const { return std::string_view(relative).substr(name_offset); }
};

// The names one directory holds, as its listing gave them: looked for in the walk's own list of
// its entries, which `holds` (a callable taking a name, alive while this is) searches.
class ListedNames {
  public:
    template <typename Holds>
    explicit ListedNames(const Holds& holds)
        : holds_(&holds), search_([](const void* search, std::string_view name) {
              return (*static_cast<const Holds*>(search))(name);
          }) {}
    // A directory that could not be listed: any name may be there, and a test looks for itself.
    static ListedNames unlisted() { return ListedNames(); }

    bool holds(std::string_view name) const { return !listed() || search_(holds_, name); }
    bool listed() const { return search_ != nullptr; }

  private:
    ListedNames() = default;

    const void* holds_ = nullptr;
    bool (*search_)(const void*, std::string_view) = nullptr;
};

// Decides which subdirectories the walk enters.
class DirectoryFilter {
  public:
    // `name` is the subdirectory's own name, `relative` its path relative to the root.
    virtual bool enter(std::string_view name, std::string_view relative) = 0;
    // Once an entered subdirectory has been listed, before anything of it is walked: whether it
    // is walked after all, told from the names it holds. A test that needs one of its entries
    // looks only when the name is there, so a directory costs no look for a name it lacks.
    virtual bool keep(std::string_view /*relative*/, const ListedNames& /*names*/) { return true; }

  protected:
    ~DirectoryFilter() = default;
};

// Walks `root` as `os.walk(root)` does top-down without following links: each directory's
// subdirectories (links to directories counted, never entered) are put to `filter` first, then
// its other entries go to `on_file`, each list in the order the file system gives; the kept
// subdirectories follow, depth first, each put to `filter.keep` once listed. A directory that
// cannot be listed gives nothing.
void walk_top_down(const std::string& root, DirectoryFilter& filter, base::Interrupt& interrupt,
                   const std::function<void(WalkedFile&&)>& on_file);

}  // namespace base
