// Secrets the assistant knows by what they are rather than by their names: the AI service's keys
// it holds itself, and the credential stores that the home folder's own paths lead to, wherever
// links put them (a dotfiles repository that `~/.config` or `~/.ssh` is linked into). Plain C++;
// paths are in the file-system encoding.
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

// The credential stores of the home folder, known by what its store paths lead to.
class HomeStores {
  public:
    HomeStores() = default;

    // The stores that `home` (the home folder as the user names it, links and all) leads to: each
    // store file (`home_store_paths`) by its identity, each store folder (`home_store_folders`)
    // by its resolved path.
    static HomeStores of(const std::string& home);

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
        std::string below_home;  // ".ssh", ".config/gcloud", ...
    };
    std::vector<File> files_;
    std::vector<Folder> folders_;
    bool linked_ = false;  // a store file has more than one name
};

// What the assistant knows to be secret beyond names, read once per request.
struct KnownSecrets {
    HeldKeys keys;
    HomeStores stores;
};

}  // namespace boundary
