#include "boundary/known_secrets.hpp"

#include <string.h>

#include <algorithm>
#include <optional>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace boundary {

namespace {

// The characters (code points) of UTF-8 text: every byte that is no continuation byte.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

HeldKeys::HeldKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (characters(key) < kMinimumKeyCharacters) continue;
        if (std::ranges::find(keys_, key) == keys_.end()) keys_.push_back(key);
    }
}

bool HeldKeys::held_in(std::string_view text) const {
    return std::ranges::any_of(keys_, [&](const std::string& key) {
        // glibc's memmem is linear in the text: one pass per key.
        return ::memmem(text.data(), text.size(), key.data(), key.size()) != nullptr;
    });
}

HomeStores HomeStores::of(const std::string& home) {
    HomeStores stores;
    if (home.empty()) return stores;
    const std::string folder = base::normalized_path(home);
    for (const std::string& below : home_store_paths()) {
        std::optional<std::string> real =
            base::resolved_path_or_none(base::child_path(folder, below));
        struct stat info {};
        if (!real || ::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        stores.linked_ = stores.linked_ || info.st_nlink > 1;
        stores.files_.push_back({info.st_dev, info.st_ino, info.st_nlink, std::move(*real)});
    }
    for (std::string& below : home_store_folders()) {
        std::optional<std::string> real =
            base::resolved_path_or_none(base::child_path(folder, below));
        struct stat info {};
        if (!real || ::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        stores.folders_.push_back({std::move(*real), std::move(below)});
    }
    return stores;
}

bool HomeStores::holds(const struct stat& info) const {
    return std::ranges::any_of(files_, [&](const File& file) {
        return file.device == info.st_dev && file.inode == info.st_ino;
    });
}

SecretKind HomeStores::folder_kind(std::string_view real_path) const {
    for (const Folder& folder : folders_) {
        // Most files lie in no store folder: told by their first bytes alone.
        const std::string_view in = folder.real_path;
        if (real_path.size() <= in.size() + 1 || !real_path.starts_with(in) ||
            (in != "/" && real_path[in.size()] != '/')) {
            continue;
        }
        const std::string_view within = real_path.substr(in == "/" ? 1 : in.size() + 1);
        const SecretKind kind = secret_path_kind(folder.below_home + "/" + std::string(within));
        if (kind != SecretKind::none) return kind;
    }
    return SecretKind::none;
}

bool HomeStores::may_lie_below(std::string_view real_root) const {
    if (linked_) return true;
    const auto below = [&](std::string_view path) { return base::lies_within(path, real_root); };
    return std::ranges::any_of(files_, [&](const File& file) { return below(file.real_path); }) ||
           std::ranges::any_of(folders_, [&](const Folder& folder) {
               return below(folder.real_path) || base::lies_within(real_root, folder.real_path);
           });
}

bool HomeStores::holds_path(const std::string& real_path) const {
    if (empty()) return false;
    if (folder_kind(real_path) != SecretKind::none) return true;
    if (std::ranges::any_of(files_, [&](const File& file) { return file.real_path == real_path; }))
        return true;
    // Another name of a store file is told only by its identity.
    struct stat info {};
    return linked_ && ::stat(real_path.c_str(), &info) == 0 && holds(info);
}

}  // namespace boundary
