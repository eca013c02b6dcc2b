// Secrets the assistant knows by what they are rather than by their names: the AI service's keys
// it holds itself, and the credential stores that the home folders' own paths lead to, wherever
// links put them (a dotfiles repository that `~/.config`, `~/.ssh` or each file in `~/.ssh` is
// linked into). Plain C++; paths are in the file-system encoding.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/environment_files.hpp"

namespace boundary {

// The fewest characters a key must have to count: local services take placeholders such as
// "lm-studio" or "sk-no-key-required", which a project may well hold, while the keys of hosted
// services are longer.
inline constexpr std::size_t kMinimumKeyCharacters = 20;

// The keys of the AI service in use; a text that holds one is never sent.
class HeldKeys {
  public:
    HeldKeys() = default;
    // Keeps each of `keys` (raw bytes) that has at least kMinimumKeyCharacters characters.
    explicit HeldKeys(const std::vector<std::string>& keys);

    bool empty() const { return keys_.empty(); }

    // True when `text` holds one of the keys, byte for byte.
    bool held_in(std::string_view text) const;

  private:
    std::vector<std::string> keys_;
};

// The most looks (a folder listed, a link resolved) that the walk of one store folder takes: key
// rings and cloud logins hold a few dozen entries, and a folder's own files cost no look, so the
// bound only stops a home whose store folder leads somewhere vast.
inline constexpr std::size_t kMaxStoreFolderLooks = 256;

// The credential stores of the home folders, known by what their store paths lead to.
class HomeStores {
  public:
    HomeStores() = default;

    // The stores that `homes` lead to (each home folder as its user names it, links and all; one
    // that another resolves to as well is looked at once): every store file (`home_store_paths`)
    // by the identity of what it leads to; every store folder (`home_store_folders`) by the
    // resolved path it leads to, and each link in it at any depth the same way (a file it leads
    // to by identity, a folder by its resolved path), so a store folder whose files are each a
    // link into a dotfiles repository keeps them; public keys are judged by the name in the store
    // folder, as below the home folder. `more_files` are store paths wherever they lie (git's
    // credentials under a configuration folder of its own). A folder a store file's path leads to
    // is a store as a whole. Each store folder's walk takes at most kMaxStoreFolderLooks looks.
    static HomeStores of(const std::vector<std::string>& homes,
                         const std::vector<std::string>& more_files = {});

    bool empty() const { return files_.empty() && folders_.empty(); }

    // True when the file whose status is `info` (links followed, or an opened file's) is one of
    // the store files, under any name.
    bool holds(const struct stat& info) const;

    // What the file at `real_path` (resolved) is by where it lies: a store when a store folder
    // leads there, judged as the same path below the home folder is (so a public key there is
    // none).
    SecretKind folder_kind(std::string_view real_path) const;

    // True when a store may lie below the folder `real_root` (resolved): a store file or a store
    // folder lies there (or the folder in a store folder), or a store file has another name that
    // may. Most projects hold none, and their files need no look.
    bool may_lie_below(std::string_view real_root) const;

    // True when the file at `real_path` (resolved) is a store by either rule. Its status is
    // looked at only when a store file has more than one name.
    bool holds_path(const std::string& real_path) const;

  private:
    struct File {
        dev_t device;
        ino_t inode;
        nlink_t links;
        std::string real_path;
    };
    struct Folder {
        std::string real_path;
        std::string below_home;  // ".ssh", ".config/gcloud", ".ssh/keys" (a link in it), ...
        bool whole = false;      // a store file's path leads here: every file in it is a store
    };

    // Notes what the store path `below_home` of a home, at `path`, leads to; a folder is walked.
    void add_store_path(const std::string& path, const std::string& below_home, bool whole);
    void add_file(const struct stat& info, std::string real_path);
    // Follows every link below the store folder `root` (resolved).
    void walk_store_folder(const Folder& root);

    std::vector<File> files_;  // in the order of their identities
    std::vector<Folder> folders_;
    bool linked_ = false;  // a store file has more than one name
};

// What the assistant knows to be secret beyond names, read once per request.
struct KnownSecrets {
    HeldKeys keys;
    HomeStores stores;
};

}  // namespace boundary
