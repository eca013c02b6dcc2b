#include "boundary/known_secrets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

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

namespace {

// The most entries that the walk of one store folder reads (2048): a folder's listing is read
// whole otherwise, and a store folder may lead somewhere vast.
constexpr std::size_t kMaxStoreFolderEntries = 8 * kMaxStoreFolderLooks;

// The names in the open folder `directory` when one short listing holds them all; nothing when
// it holds more, or cannot be listed.
std::optional<std::vector<std::string>> few_names(int directory) {
    constexpr std::size_t kListingBytes = 8192;  // a home of a hundred entries or so
    // A folder's size grows with its entries: a large one (a system folder an account calls its
    // home) is not listed, its listing costs more than the looks do.
    struct stat folder {};
    if (directory < 0 || ::fstat(directory, &folder) != 0 ||
        folder.st_size > static_cast<off_t>(kListingBytes)) {
        return std::nullopt;
    }
    alignas(8) char listing[kListingBytes];
    std::vector<std::string> names;
    for (int call = 0; call < 2; ++call) {
        const ssize_t got = ::getdents64(directory, listing, sizeof listing);
        if (got < 0) return std::nullopt;
        if (got == 0) return names;
        if (call == 1) return std::nullopt;  // more than one listing's worth
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(listing + at);
            names.emplace_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
    return std::nullopt;
}

bool identity_before(dev_t device, ino_t inode, dev_t other_device, ino_t other_inode) {
    return device != other_device ? device < other_device : inode < other_inode;
}

}  // namespace

HomeStores HomeStores::of(const std::vector<std::string>& homes,
                          const std::vector<std::string>& more_files) {
    HomeStores stores;
    std::vector<std::string> looked_at;  // the homes' resolved folders
    for (const std::string& home : homes) {
        if (home.empty()) continue;
        std::optional<std::string> folder =
            base::resolved_path_or_none(base::normalized_path(home));
        // HOME and the account's own entry name one folder, which is looked at once.
        if (!folder || std::ranges::find(looked_at, *folder) != looked_at.end()) continue;
        looked_at.push_back(*folder);
        // Most homes hold few of the stores: the home's own names (one short listing, where it
        // holds few; a look at each first name of a store path otherwise, made from the home
        // folder itself) tell which paths need their whole way resolved. A home that cannot be
        // opened has each of them resolved.
        base::FileDescriptor opened(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (opened.get() < 0) {
            opened =
                base::FileDescriptor(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        const std::optional<std::vector<std::string>> names = few_names(opened.get());
        std::vector<std::pair<std::string, bool>> firsts;  // a first name, and whether it is there
        const auto may_hold = [&](std::string_view below) {
            const std::string_view first = below.substr(0, below.find('/'));
            if (names) return std::ranges::find(*names, first) != names->end();
            if (opened.get() < 0) return true;
            for (const auto& [name, there] : firsts) {
                if (name == first) return there;
            }
            const std::string name(first);
            struct stat info {};
            const bool there =
                ::fstatat(opened.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
                !base::is_absence(errno);
            firsts.emplace_back(name, there);
            return there;
        };
        for (const std::string& below : home_store_paths()) {
            if (may_hold(below)) {
                stores.add_store_path(base::child_path(*folder, below), below, /*whole=*/true);
            }
        }
        for (const std::string& below : home_store_folders()) {
            if (may_hold(below)) {
                stores.add_store_path(base::child_path(*folder, below), below, /*whole=*/false);
            }
        }
    }
    for (const std::string& path : more_files) {
        if (!path.empty()) stores.add_store_path(path, std::string(base::path_name(path)), true);
    }
    std::ranges::sort(stores.files_, [](const File& a, const File& b) {
        return identity_before(a.device, a.inode, b.device, b.inode);
    });
    return stores;
}

void HomeStores::add_store_path(const std::string& path, const std::string& below_home,
                                bool whole) {
    std::optional<std::string> real = base::resolved_path_or_none(path);
    struct stat info {};
    if (!real || ::stat(real->c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode)) {
        if (whole || secret_path_kind(below_home) != SecretKind::none) {
            add_file(info, std::move(*real));
        }
    } else if (S_ISDIR(info.st_mode)) {
        folders_.push_back({std::move(*real), below_home, whole});
        walk_store_folder(Folder(folders_.back()));
    }
}

void HomeStores::add_file(const struct stat& info, std::string real_path) {
    linked_ = linked_ || info.st_nlink > 1;
    files_.push_back({info.st_dev, info.st_ino, info.st_nlink, std::move(real_path)});
}

void HomeStores::walk_store_folder(const Folder& root) {
    // A folder's own files and folders lie in it, and its path tells them: only the links in it
    // (what stow makes of a folder that was already there) lead elsewhere. Folders are taken by
    // depth, so the bound, if ever reached, leaves the deepest out.
    std::deque<Folder> pending = {root};
    std::vector<std::string> walked = {root.real_path};  // the folders a walk begins at
    std::size_t looks = 0;
    std::size_t entries = 0;
    while (!pending.empty() && looks < kMaxStoreFolderLooks) {
        const Folder folder = std::move(pending.front());
        pending.pop_front();
        ++looks;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.real_path.c_str()),
                                                    ::closedir);
        if (!listing) continue;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (++entries > kMaxStoreFolderEntries || looks >= kMaxStoreFolderLooks) return;
            std::string path = base::child_path(folder.real_path, name);
            std::string below = folder.below_home + "/" + std::string(name);
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                ++looks;
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                pending.push_back({std::move(path), std::move(below), folder.whole});
                continue;
            }
            if (type != DT_LNK) continue;
            ++looks;
            std::optional<std::string> real = base::resolved_path_or_none(path);
            struct stat info {};
            if (!real || ::stat(real->c_str(), &info) != 0) continue;
            if (S_ISREG(info.st_mode)) {
                if (folder.whole || secret_path_kind(below) != SecretKind::none) {
                    add_file(info, std::move(*real));
                }
            } else if (S_ISDIR(info.st_mode)) {
                folders_.push_back({*real, below, folder.whole});
                // A folder already walked (a link back up the tree) is not walked again.
                if (std::ranges::none_of(walked, [&](const std::string& done) {
                        return base::lies_within(*real, done);
                    })) {
                    walked.push_back(*real);
                    pending.push_back({std::move(*real), std::move(below), folder.whole});
                }
            }
        }
    }
}

bool HomeStores::holds(const struct stat& info) const {
    const auto found = std::lower_bound(
        files_.begin(), files_.end(), info, [](const File& file, const struct stat& wanted) {
            return identity_before(file.device, file.inode, wanted.st_dev, wanted.st_ino);
        });
    return found != files_.end() && found->device == info.st_dev && found->inode == info.st_ino;
}

SecretKind HomeStores::folder_kind(std::string_view real_path) const {
    for (const Folder& folder : folders_) {
        // Most files lie in no store folder: told by their first bytes alone.
        const std::string_view in = folder.real_path;
        if (real_path.size() <= in.size() + 1 || !real_path.starts_with(in) ||
            (in != "/" && real_path[in.size()] != '/')) {
            continue;
        }
        if (folder.whole) return SecretKind::credential_store;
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
