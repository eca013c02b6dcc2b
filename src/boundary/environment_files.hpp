// The environment files whose secrets never leave the machine: a listing names them, but neither
// their content nor their comments are ever read for the AI service. A file is one by its name,
// by lying in an environment folder, or by being the same file (a hard link) as one of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace boundary {

// True for the names users give such files, in any letter case, and for their copies and
// editor backups: ".env" and ".envrc" with anything after a non-alphanumeric character
// (".env.local", ".env_test", ".env-local", ".env copy"), "env" and "env.<anything>", names
// that end in ".env" or hold ".env." ("prod.env", "secrets.env.txt"), each also as "#name#",
// ".#name", "name~", Vim's swap ".name.swp" (".swo", ".swx"; of a dot name too, as Vim writes
// it: ".envrc.swp") or with a backup suffix (".bak", ".orig", ".old", ...).
// A name whose last suffix is a programming language's or a document's ("env.py",
// "env.d.ts", "config.env.js", "env.md") is source code, unless it begins with ".env"; names
// that merely contain the letters ("environment.py", "envoy.conf", "dotenv.py") are not
// environment files.
bool is_environment_file(std::string_view name);

// True for a folder whose files are all environment files: one named as an environment file is
// (".env/", "prod.env/", ".env.d/"), and ".envs/", which web projects fill with one folder of
// settings per deployment (".envs/.production/.django"); in any letter case, copies and backups
// too. A plain "env/" (or its backup "env.bak/") is not: that name is a virtual environment or a
// source package ("rl/env/cartpole.py"), never a file of settings.
bool is_environment_folder(std::string_view name);

// True for the path of an environment file, relative to the project ("/" between components):
// its own name is an environment file's, or a folder on its way is an environment folder.
bool is_environment_path(std::string_view relative);

// The environment files of a project, known by their identity on disk, so that another name of
// one of them (a hard link) is known too.
class EnvironmentFiles {
  public:
    // Notes the file at `path` (links followed) when `relative`, its path relative to the
    // project, is an environment file's.
    void note(const std::string& path, std::string_view relative);

    // True when `path` (links followed) is one of the noted files under another name. Only a
    // file with more than one name is looked at closely.
    bool holds(const std::string& path) const;

    // The same for a file whose status the caller has (links followed).
    bool holds(const struct stat& info) const;

    bool empty() const { return files_.empty(); }

    // The environment files anywhere below `root`: every directory is entered but a
    // repository's own `.git` (links to directories are never followed); `interrupt` is polled
    // once per directory.
    static EnvironmentFiles below(const std::string& root, base::Interrupt& interrupt);

  private:
    struct Identity {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity&) const = default;
    };
    std::vector<Identity> files_;
};

// True when the file at `path` is an environment file by its place below `root` (by its name
// alone when `path` does not begin with `root`), so a link's resolved target is judged by the
// folders it lies in too.
bool is_environment_file_at(std::string_view path, std::string_view root);

// True when the file at `path` is an environment file by its place below `root`, or by being
// another name of one below `root` (looked for only when the file has more than one name).
bool is_environment_file_below(const std::string& root, const std::string& path,
                               base::Interrupt& interrupt);

}  // namespace boundary
