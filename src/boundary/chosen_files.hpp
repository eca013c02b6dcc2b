// What may be read for the AI service: a file that the service chose by its path is read only
// when the feature's own project listing would list it. Every feature that reads chosen files
// asks this one gate, so the rule is written once.
//
// A file is judged once, as the file that is opened: by the names on its path from the top of its
// work tree (the start folder outside one), wherever the feature starts, and by its identity on
// disk as the descriptor that was opened shows it.
//
// Paths are in the file-system encoding.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/directory_walk.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "boundary/environment_files.hpp"
#include "boundary/filtered_files.hpp"
#include "boundary/known_secrets.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

// The most bytes of one chosen file that are read for the AI service: far more than any real
// source file holds. A larger file is not read at all, so no file is ever sent cut short.
inline constexpr std::size_t kMaxChosenFileBytes = std::size_t{4} << 20;

// A file known by its identity on disk, whatever name leads to it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    nlink_t links;
    std::string real_path;

    // The file at `path` (links followed); nothing when no file is there or it cannot be looked at.
    static std::optional<FileIdentity> of(const std::string& path);

    bool is(const struct stat& info) const { return info.st_dev == device && info.st_ino == inode; }
};

// How a feature lists the project: the directories its walk enters and its `.gitignore` test.
struct ListingRules {
    base::DirectoryFilter& directories;
    // True for a relative path ("/" between components) that the `.gitignore` matches or, inside
    // a git work tree, that git ignores; empty when there is neither.
    std::function<bool(std::string_view relative)> ignored;
    // The `.gitignore` keeps the walk out of the directories it matches as well.
    bool ignored_directories_pruned = false;
    // Where the start folder (resolved) lies in its work tree: see `start_place`.
    ProjectPlace place = {};
    // The assistant's own settings file, which holds the key of the AI service: never read.
    std::optional<FileIdentity> settings_file = {};
    // True for a path below the start folder that git stores through a filter (an encrypted
    // secret, a Git LFS file): its work-tree text is what the repository keeps hidden. `file` is
    // the status of the file there (links followed): another name (a hard link) of such a file,
    // wherever it lies, holds that text too. `sources`: where a filter may be named below the
    // work tree's top, when a walk for the file's other names found it. None: no file is.
    std::function<bool(std::string_view relative, const struct stat& file,
                       const FilterSources* sources)>
        filtered = {};
    // True for the opened file whose status it is when it is stored through a filter under
    // another of its names (a hard link), whatever name it was opened by (`sources` as for
    // `filtered`). None: no file is.
    std::function<bool(const struct stat& opened, const FilterSources* sources)> filtered_file = {};
    // What `place` decides of every path's secrecy (`secret_paths_of`), taken once for the
    // listing's many files; judged afresh for each path while unset.
    std::optional<SecretPaths> secrets = {};
    // Told of each directory a walk lists (`keeps`), whether it holds a `.git`: the test of what
    // git ignores then needs no look of its own for nested repositories.
    std::function<void(std::string_view relative, bool holds_git)> listed_directory = {};
    // The keys it holds, and the stores the home folder's paths lead to: a file that holds such
    // a key is refused for it, and such a store as a credential store is.
    KnownSecrets known = {};

    // Whether the listing enters the directory `relative` (below the start folder; `name` its own
    // name): the walk's own filter lets it in, and git does not take it for a repository's own
    // folder (a bare repository kept in the project), which is git's as `.git` is. The walks of
    // the listings and the tree and the gate on every directory on a chosen path all ask this.
    bool enters(std::string_view name, std::string_view relative) const;
    // The walks' half of `enters`, once an entered directory is listed: git's test of a
    // repository's folder is made only when the directory holds a `HEAD`, so an ordinary
    // directory costs no look beyond its listing.
    bool keeps(std::string_view relative, const base::ListedNames& names) const;
    // By the path from the top of `relative`, a path below the start folder: inside `.git`, or
    // a `.git` file (the pointer of a linked worktree or a submodule at its repository).
    bool in_git_folder(std::string_view relative) const;
    // By the same path, the top folder's own name and the folders it lies in counting as the
    // folders on the way do: an environment file or a credential store (`secret_path_kind`). When
    // the top is the home folder, everything in its hidden files and folders counts as a credential
    // store: that is where a developer's tools keep their logins; so it does in the hidden entries
    // of every account's home folder below the top.
    SecretKind secret_path(std::string_view relative) const {
        return secret_path(relative, nullptr);
    }
    // The same for the files of a walk, which come folder by folder: `walk` (over `*secrets`)
    // judges each folder once.
    SecretKind secret_path(std::string_view relative, SecretPaths::Walk* walk) const;
    // The rule by which `secret_path` keeps a path: a hidden entry of the home folder at the top
    // that no list names a store (`.bashrc`) is told apart, so that its refusal names the rule the
    // withheld section of a diff names for it.
    enum class SecretRule : std::uint8_t { none, environment, credential_store, home_entry };
    SecretRule secret_rule(std::string_view relative, SecretPaths::Walk* walk = nullptr) const;
    // True for a path from the top that lies in a hidden entry of a home folder below the top
    // (`ProjectPlace::homes_below`).
    bool in_hidden_entry_of_home_below(std::string_view from_top) const;
    bool environment_path(std::string_view relative) const {
        return secret_path(relative) != SecretKind::none;
    }
    // By the same path, the folders the top lies in counting: named as the settings file is in
    // the home folder (`base::kConfigPathInHome` at any depth), as a copy of it may be, or as an
    // editor's, a backup tool's or chezmoi's copy of it (`names_settings_file`).
    bool settings_file_path(std::string_view relative) const;
};

// The walk's filter of the directories that `rules` enter (`ListingRules::enters`, told from the
// names a directory holds once it is listed).
class EnteredDirectories final : public base::DirectoryFilter {
  public:
    explicit EnteredDirectories(const ListingRules& rules) : rules_(rules) {}
    bool enter(std::string_view name, std::string_view relative) override {
        return rules_.directories.enter(name, relative);
    }
    bool keep(std::string_view relative, const base::ListedNames& names) override {
        return rules_.keeps(relative, names);
    }

  private:
    const ListingRules& rules_;
};

// The secrecy rule for paths below the start folder at `place` (`ListingRules::secrets`).
inline SecretPaths secret_paths_of(const ProjectPlace& place) {
    return SecretPaths(place.top, place.prefix);
}

// The place of the start folder `root` in its work tree, links resolved first (`root` itself as
// the top when it cannot be resolved), and whether its top is the home folder.
ProjectPlace start_place(const std::string& root);
// The same place without the accounts' homes (`home` and `homes_below` stay unset): for what
// judges paths by where they lie in the work tree alone, never by the secrecy rules, and so
// needs no walk of the system's accounts.
ProjectPlace start_place_in_work_tree(const std::string& root);

// What the gate found for one chosen path.
struct ChosenFile {
    enum class Verdict {
        read,              // `bytes` holds the whole content
        absent,            // nothing to read: missing, a directory, a special file, a broken link
        outside,           // it leads out of the project, by its text or through a link
        skipped_folder,    // it lies in a folder the listing does not enter, or inside `.git`
        ignored,           // the `.gitignore` leaves it out
        environment,       // an environment file, by its path
        credential_store,  // a credential store, by its path
        home_entry,        // in a hidden entry of the home folder at the top, by its path alone
        settings_file,     // the assistant's own settings file, by any name
        key_holder,        // its text holds a key the assistant holds (`ListingRules::known`)
        environment_link,  // another name (a hard link) of an environment file or a store
        filtered,          // git stores it through a filter (`ListingRules::filtered`)
        too_large,         // more than kMaxChosenFileBytes
        inaccessible,      // looking at it failed with `error` (not for its absence)
        failed,            // opening or reading it failed with `error`
    };
    Verdict verdict;
    std::string_view bytes = {};  // in the caller's buffer
    int error = 0;
};

// Why the listing that `rules` describe would leave out what a link inside the project leads
// to, by the names on the way from `real_root` to `real_target` (both resolved, the target
// inside the root) and, for `.git`, from the top: `skipped_folder` or `ignored`, or `read` when it
// would list that file too (or, for a `directory`, enter it and show what it holds). A link is no
// way into `.git`, a skipped folder or an ignored file; every reader of the project (this gate,
// the listings and the project tree) asks this one rule.
ChosenFile::Verdict link_target_refusal(std::string_view real_target, std::string_view real_root,
                                        const ListingRules& rules, bool directory = false);

// Reads `relative` (a path below `root` as the host's pure path type writes it: "/" between
// components, no "." component, ".." kept) when the listing that `rules` describe would list
// it: every directory on the way a real directory (never a link) that the listing enters, the
// file itself inside the project (links resolved), not inside `.git`, not ignored, not an
// environment file (by its path from the top, or as another name of one), not the settings file,
// not a store that the home folder's paths lead to, not larger than the bound, and holding no key
// the assistant holds (`rules.known`). A component the file system
// does not hold is looked for as the name whose stray bytes or control characters `escaped_name`
// writes that way, so a name the service saw escaped leads back to its file; a name that holds a
// NUL byte names no file. `root` is the project directory, absolute and normalized. Every directory
// on the way is opened from `root` one at a time, never through a link, and the file inside the
// last of them (a link's target the same way); what the file is (another name of an environment
// file, the settings file, its size) is asked of the descriptor that was opened, so what is read is
// what was checked even while the tree changes. A file that git stores through a filter
// (`ListingRules::filtered`) is not read either.
ChosenFile read_chosen_file(const std::string& root, std::string_view relative,
                            const ListingRules& rules, base::ReadBuffer& buffer,
                            base::Interrupt& interrupt);

}  // namespace boundary
