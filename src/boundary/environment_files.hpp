// The environment files whose secrets never leave the machine: a listing names them, but neither
// their content nor their comments are ever read for the AI service. A file is one by its name,
// by lying in an environment folder, or by being the same file (a hard link) as one of them. The
// stores where tools keep credentials, and the histories of what was typed at a prompt, count as
// environment files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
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
// The credential stores count, with the same letter cases and decorations: private SSH keys
// ("id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", each also with "_sk"; never the ".pub" keys),
// ".netrc", "_netrc", ".git-credentials", ".pgpass", ".pypirc", ".npmrc", ".vault-token" and the
// shell and interpreter histories (".bash_history", ".zsh_history", ".zhistory", ".histfile",
// ".sh_history", "fish_history", ".python_history", ".psql_history", ".mysql_history",
// ".sqlite_history", ".rediscli_history", ".node_repl_history").
bool is_environment_file(std::string_view name);

// True for a file `name` inside a folder named `folder` that is an environment file by its name,
// or a credential store by both names: ".aws/credentials", ".docker/config.json", ".kube/config".
bool is_environment_file_in(std::string_view folder, std::string_view name);

// What a secret path holds: settings of an environment, or a tool's credentials (a key, a token,
// a history of what was typed at a prompt).
enum class SecretKind : std::uint8_t { none, environment, credential_store };

// True for a folder whose files are all environment files: one named as an environment file is
// (".env/", "prod.env/", ".env.d/"), and ".envs/", which web projects fill with one folder of
// settings per deployment (".envs/.production/.django"); in any letter case, copies and backups
// too. A plain "env/" (or its backup "env.bak/") is not: that name is a virtual environment or a
// source package ("rl/env/cartpole.py"), never a file of settings.
bool is_environment_folder(std::string_view name);

// What the file at `relative`, a path from the top of its work tree ("/" between components),
// holds. `top` is the top folder's path: its own name and the folders it lies in count as every
// folder on the way does, so a repository that is itself an environment or credential folder
// (".envs", ".env.d", ".aws", ".ssh"), or lies in one, and a start folder in one outside a work
// tree ("~/.ssh/work", "~/.config/gh") keep their files as they would be kept below it. An
// environment file: its own name is one's, or a folder on its way is an environment folder. A
// credential store: its own name is one's; it lies, at any depth, in a ".ssh" or ".gnupg" folder
// (but public keys "*.pub" and "known_hosts"), in ".azure" or in ".config/gcloud"; or it ends the
// path as one of the stores known by their folders: ".aws/credentials", ".docker/config.json",
// ".kube/config",
// ".cargo/credentials", ".cargo/credentials.toml", ".config/gh/hosts.yml",
// ".config/git/credentials", ".terraform.d/credentials.tfrc.json", ".gem/credentials",
// ".m2/settings.xml",
// ".m2/settings-security.xml". Every name in any letter case, copies and backups too.
SecretKind secret_path_kind(std::string_view relative, std::string_view top = {});

// True for the path of an environment file or a credential store (`secret_path_kind`).
bool is_environment_path(std::string_view relative, std::string_view top = {});

// `secret_path_kind` of the paths below one folder, `below` it inside `top`: what the names of
// `top` and of `below` decide is the same for every path, and is decided once.
class SecretPaths {
  public:
    // The names of a store's place (".config/gh/hosts.yml") before the file's own, at most.
    static constexpr std::size_t kPlaceFolders = 2;

    // What the folders on the way to a file decide, whatever its name; a folder's name is judged
    // once, when it is added.
    class Folder {
      public:
        // One more folder, below the others.
        void add(std::string_view name);
        // The kind of the file `name` in the last folder added.
        SecretKind kind(std::string_view name) const;

      private:
        bool environment_ = false;             // one of them is an environment folder
        std::uint8_t credential_folders_ = 0;  // the credential folders they make, one bit each
        std::uint16_t places_ = 0;             // the stores' places whose folders they end with
        std::uint32_t recent_[kPlaceFolders] = {};  // the rules' names the last folders stand for
    };

    explicit SecretPaths(std::string_view top, std::string_view below = {});

    // `secret_path_kind` of `below` + "/" + `relative` from `top`.
    SecretKind kind(std::string_view relative) const;

    // `kind` for the files of a walk, which come folder by folder: each folder is judged once,
    // and the folders a directory shares with the last one are not judged again.
    class Walk {
      public:
        explicit Walk(const SecretPaths& paths) : paths_(paths) {}
        SecretKind kind(std::string_view relative);

      private:
        // Moves to `directory`: keeps what its leading folders shared with the last one decide.
        void enter(std::string_view directory);

        // A folder of the directory: where its name ends there, and what it and those above decide.
        struct Step {
            std::size_t end;
            Folder folder;
        };
        const SecretPaths& paths_;
        std::string directory_;
        std::vector<Step> steps_;
    };

  private:
    Folder leading_;  // what the names above every path decide
    // The names above every path; the last of them is judged as a file's when nothing is below.
    std::vector<std::string> leading_names_;
};

// True for the path `path` below the folder `top` (absolute; "/" between components; its folders
// counting as the folders on the way do) that names the assistant's settings file where a home
// folder keeps it (`base::names_config_in_home`), also as an editor's or a backup tool's copy of
// it ("config~", "config.bak", ".config.swp", "#config#", "config.orig") and as chezmoi keeps it
// in its source folder ("dot_config/zevo/private_config": its attributes and ".tmpl" aside).
bool names_settings_file(std::string_view top, std::string_view path);

// Where a home folder holds the credential stores (paths below it, "/" between components): the
// stores known by their names ("id_rsa", ".netrc", the histories, fish's under ".local/share/fish")
// and those known by their folders (".aws/credentials", ".config/gh/hosts.yml", ...).
std::vector<std::string> home_store_paths();

// The folders below a home folder whose every file is a store (".ssh", ".gnupg", ".azure",
// ".config/gcloud"; public keys aside, as `secret_path_kind` says).
std::vector<std::string> home_store_folders();

// The environment files of a project, known by their identity on disk, so that another name of
// one of them (a hard link) is known too.
class EnvironmentFiles {
  public:
    // Notes the file at `path` (links followed) when `relative`, its path from the top of the
    // work tree at `top`, is an environment file's or names the settings file
    // (`names_settings_file`), whose other names keep the key it holds as well.
    void note(const std::string& path, std::string_view relative, std::string_view top = {});
    // The same for the file at `relative` below `folder`, judged by `secrets` (the rule for
    // paths below `folder`, walked folder by folder).
    void note_below(const std::string& folder, std::string_view relative,
                    SecretPaths::Walk& secrets);

    // True when `path` (links followed) is one of the noted files, under any name.
    bool holds(const std::string& path) const;

    // The same for a file whose status the caller has (links followed, or an opened file's),
    // whatever its link count: a file opened by another name may have lost that name since.
    bool holds(const struct stat& info) const;

    // True when the file whose status is `info` is one noted as named as the settings file.
    bool holds_settings_copy(const struct stat& info) const;

    bool empty() const { return files_.empty(); }

    // True while each noted path still leads to the file noted there: what was found still holds.
    bool unchanged() const;

    // The environment files anywhere below `root`, the top of a work tree (its path counts):
    // every directory is entered but a repository's own `.git` (links to directories are never
    // followed); `interrupt` is polled once per directory.
    static EnvironmentFiles below(const std::string& root, base::Interrupt& interrupt);

  private:
    void add(const std::string& path, bool settings);

    struct Identity {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity&) const = default;
    };
    struct Noted {
        std::string path;
        Identity identity;
    };
    std::vector<Identity> files_;
    std::vector<Identity> settings_copies_;  // those named as the settings file
    std::vector<Noted> noted_;
};

}  // namespace boundary
