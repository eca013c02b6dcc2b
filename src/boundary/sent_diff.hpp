// What a diff sent to the AI service may carry: never the lines of an environment file, nor of the
// assistant's own settings file (which holds the service's key). A diff
// reaches the service from git (staged and unstaged changes, renames and copies included) and
// from the rendering of untracked files; each section whose file is an environment file keeps
// its header, so the service still sees that the file changed, and its content is replaced by
// one line saying why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "boundary/chosen_files.hpp"
#include "boundary/known_secrets.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

// The line that stands for an environment file's withheld content.
inline constexpr std::string_view kWithheldContentLine = "# (content withheld: environment file)";

// The lines that stand for the withheld content of the other secrets, each naming its rule: the
// service, and whoever reads the request, learns why the section is empty.
inline constexpr std::string_view kWithheldStoreLine = "# (content withheld: credential store)";
inline constexpr std::string_view kWithheldSettingsLine =
    "# (content withheld: the assistant's settings file)";
inline constexpr std::string_view kWithheldLinkLine =
    "# (content withheld: another name (a hard link) of an environment file or a credential "
    "store)";
inline constexpr std::string_view kWithheldHomeEntryLine =
    "# (content withheld: hidden entry of the home folder)";
inline constexpr std::string_view kWithheldKeyLine =
    "# (content withheld: holds the assistant's AI key)";

// The line that stands for the content of a file git stores through a filter, whose work-tree
// text is what the repository keeps hidden.
inline constexpr std::string_view kFilteredContentLine =
    "# (content withheld: file stored through a filter)";

// The one line that stands for a whole text that is not git's diff: nothing of it is sent.
inline constexpr std::string_view kWithheldDiffLine =
    "# (content withheld: not a diff in git's format)";

// `diff` with the content of every environment file's section withheld. A section begins at a
// "diff --git ", "diff --cc " or "diff --combined " line. Its file names are git's own name
// lines ("--- ", "+++ ", "rename from/to", "copy from/to", git's quoting undone, the side prefix
// git puts first taken off); a section without them (a mode change, an empty or a binary file)
// takes its one name from the first line, split as git splits it: quoted names one by one, else
// where both sides name the same path after their prefixes ("a/" "b/", the mnemonic ones, or
// none). A section whose names cannot be told so is withheld. It is an environment file's when
// one of its names is an environment file's path, or names a file of the work tree that is
// another name (a hard link) of an environment file there. The settings file's section is
// withheld as an environment file's is: one named `base::kConfigPathInHome` at any depth (a home
// folder or a dotfiles folder kept as a repository; its copies too, `names_settings_file`), or
// another name of such a file, or whose file in the work tree is `settings_file` itself (links
// followed). Where the work tree's top is the home folder (see `home_work_tree`), so is the
// section of a file in a hidden entry directly in it. Names are judged from the top of the work
// tree that holds the working directory and, below the top, also as names relative to the working
// directory (where git's `diff.relative` and the untracked files name them from). Its header lines
// stay (but its "index" line, whose object names would let a short content be guessed), then one
// line that names the rule (kWithheldContentLine for an environment file or a section whose names
// cannot be told, kWithheldStoreLine, ...); its content lines are left out: its hunks, each as
// long as its header counts (git counts lines by "\n" alone), and the lines after them up to
// the next section or "# " note line. Between sections only "# " notes, blank lines and git's
// "* Unmerged path " lines may stand. A text that is not read so (a section whose lines do not
// fit its counts, an environment file's too, a line outside any section) is withheld whole: one
// kWithheldDiffLine. Everything else is kept byte for byte.
//
// The environment files of the work tree are searched for (outside `.git`) only when a diffed
// file has a second name, once for a diff text however often it is sent while what the search
// found holds: the files it found are still there under their names, and each diffed file it is
// asked about has the same identity, link count and change time as when it was searched for.
// `interrupt` is polled during the search and the reading.
//
// What the assistant knows beyond names (`known`) withholds a section too: one whose text holds a
// key it holds (kWithheldKeyLine), or whose file in the work tree is a store that the home
// folder's paths lead to (kWithheldStoreLine).
std::string withheld_environment_content(std::string_view diff, base::Interrupt& interrupt,
                                         const std::optional<FileIdentity>& settings_file,
                                         const KnownSecrets& known = KnownSecrets{});

// Where the top of the git work tree that holds the working directory is the user's home folder
// (a home kept as a repository: `git init` there, or a bare repository whose work tree is home
// through `GIT_DIR`/`GIT_WORK_TREE` or `core.worktree`): that place, the working directory's
// path below it as its prefix; nothing otherwise. Git itself names the top (`rev-parse
// --show-toplevel`) when the environment points it at a repository; else the nearest `.git`
// at or above the working directory does, as git would find it.
std::optional<ProjectPlace> home_work_tree();

// True for a path from the top of a home folder's work tree that lies in a hidden entry directly
// in it (`.bashrc`, `.config/gh/hosts.yml`): the application settings, tokens and keyrings such
// a folder holds, whose content is never sent.
bool lies_in_hidden_home_entry(std::string_view from_top);

// A name as git writes it in a diff or a listing, with git's C-style quoting undone (a name not
// in double quotes comes back as it is): the path's bytes.
std::string unquoted_git_name(std::string_view name);

}  // namespace boundary
