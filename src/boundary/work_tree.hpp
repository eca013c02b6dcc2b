// Where a feature started, seen from the top of the git work tree that holds it (from the start
// folder itself outside one). Every trust rule judges a file by its path from there, so a file
// below an environment folder or inside `.git` is known for one wherever the feature starts.
//
// Paths are in the file-system encoding, "/" between components.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace boundary {

struct ProjectPlace {
    std::string top;     // absolute and normalized
    std::string prefix;  // the start folder below `top`; empty when it is `top`
    // The start folder, or a folder between it and `top`, is one that git takes for a
    // repository's own folder (a bare repository, a `.git` folder): what lies there is git's.
    bool in_git_directory = false;
    // `top` is the user's home folder (see `is_home_folder`).
    bool home = false;
    // The paths from `top` of the home folders below it (see `homes_below`): a start above them
    // (`/home`) keeps their hidden entries as a start in each would.
    std::vector<std::string> homes_below = {};

    // The path from the top of `relative`, a path below the start folder.
    std::string from_top(std::string_view relative) const;
};

// The place of `start` (absolute and normalized): the nearest folder at or above it that holds
// an entry `.git` (a repository's folder, or the file that points a linked worktree or a
// submodule at its own), found by names alone, without asking git. A folder on the way that
// holds `HEAD`, `objects/` and `refs/` is one git takes for a repository's own folder.
ProjectPlace project_place(const std::string& start);

// Git's own test of a repository's folder: a `HEAD` that names a branch or a commit (or a link, as
// older releases wrote it), and the objects and references, in the folder itself or in the one
// its `commondir` names (a linked worktree's).
bool is_git_directory(const std::string& folder);

// True when the `.git` in `directory` leads to a repository git could open, as git itself tells
// one: it is (or its "gitdir:" line names) a folder with a `HEAD` naming a branch or a commit,
// and with the objects and references. Otherwise git calls the folder no repository at all, and
// has no rules for it.
bool holds_repository(const std::string& directory);

// Git opens its files without looking first, and opening a FIFO (which an unpacked archive keeps)
// or a device waits for a partner that never comes. The first file of the repository whose top
// folder is `top` that git would open to answer about it and that is such a file: its rules files
// at the top (`.gitignore` and `.gitattributes`, which git does not follow through a link), and in
// its repository folder `HEAD`, `commondir`, `index`, `config`, `config.worktree`,
// `info/exclude`, `info/attributes`, `objects/info/alternates` and `packed-refs` (links
// followed, as git follows them). A few looks, whatever the size of the repository. Nothing when
// there is none; a `.git` that is no file nor folder git passes over without opening it.
std::optional<std::string> waiting_repository_file(const std::string& top);

// The repository folder of the work tree whose top is `top` (its `.git` folder, or the folder its
// `.git` file names) and the folder it shares with its linked worktrees (the one its `commondir`
// names, else itself).
struct GitFolders {
    std::string own;
    std::string common;
};
// Nothing when `.git` is neither a folder nor a file naming one, or when a `commondir` is there
// but cannot be read: then they cannot be told.
std::optional<GitFolders> git_folders(const std::string& top);

// True when the in-tree rules file at `path` (not followed) is one that git waits on opening.
bool waiting_rules_file(const std::string& path);

// The first such rules file in the folders of the repository whose top folder is `top` that a
// question about its whole tree reads: every folder but `.git` and those of repositories inside
// it. One listing of each folder; `interrupt` polled as the walk goes.
std::optional<std::string> waiting_rules_file_below(const std::string& top,
                                                    base::Interrupt& interrupt);

// True when `folder` (resolved) is the user's home folder: `$HOME`, or the account's home from
// the password database when it is unset, resolved too; or the home folder of another account
// (`account_homes`): what it holds is that user's as much as ours is ours.
bool is_home_folder(const std::string& folder);
// The same with the accounts' home folders in hand.
bool is_home_folder(const std::string& folder, const std::vector<std::string>& accounts);

// The home folders of the accounts the system lists (resolved, each once), but those of accounts
// that cannot log in (a shell such as `nologin` or `false`): a service's "home" is a shared system
// folder (`/`, `/bin`, `/var/www`) that no user keeps logins in, and may well be a project.
std::vector<std::string> account_homes();

// While one lives on a thread, `account_homes()` there walks the accounts once and gives that
// answer again: the parts of one call of a feature (its listing, its reading, its secrets) look at
// the accounts once between them.
class AccountHomesOnce {
  public:
    AccountHomesOnce();
    ~AccountHomesOnce();
    AccountHomesOnce(const AccountHomesOnce&) = delete;
    AccountHomesOnce& operator=(const AccountHomesOnce&) = delete;
};

// Those of `accounts` (`account_homes`) that lie below `top` (resolved), as paths from it.
std::vector<std::string> account_homes_below(const std::string& top,
                                             const std::vector<std::string>& accounts);

// The user's own home folder, resolved: `$HOME`, or the account's home from the password database
// when it is unset; nothing when neither gives one or it cannot be resolved.
std::optional<std::string> own_home_folder();

// The home folders below `top` (resolved), as paths from it: those of `accounts`
// (`account_homes`) and the user's own (`own_home_folder`), which the password database need not
// name.
std::vector<std::string> homes_below(const std::string& top,
                                     const std::vector<std::string>& accounts);

// True when a component of `from_top` is `.git`: a repository's own files, never a project's.
bool lies_in_git_folder(std::string_view from_top);

}  // namespace boundary
