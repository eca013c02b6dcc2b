#include "boundary/work_tree.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "base/directory_walk.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"

namespace boundary {

std::string ProjectPlace::from_top(std::string_view relative) const {
    if (prefix.empty()) return std::string(relative);
    if (relative.empty() || relative == ".") return prefix;
    return prefix + "/" + std::string(relative);
}

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The first line of the small regular file at `path`, or nothing.
std::optional<std::string> first_line(const std::string& path) {
    base::ReadBuffer buffer;
    std::optional<std::string_view> text = base::read_regular_file(path, buffer, false, 4096);
    if (!text) return std::nullopt;
    return std::string(text->substr(0, text->find_first_of("\r\n")));
}

// `path` as a file in `directory` names it: relative to that directory unless absolute.
std::string from_folder(const std::string& directory, const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : directory + "/" + path;
}

// The repository folder that the `.git` file of `directory` names ("gitdir: <path>", relative
// to its folder, as a linked worktree's or a submodule's holds), or nothing.
std::optional<std::string> named_git_folder(const std::string& directory) {
    constexpr std::string_view kGitdir = "gitdir: ";
    std::optional<std::string> line = first_line(directory + "/.git");
    if (!line || !line->starts_with(kGitdir) || line->size() == kGitdir.size()) {
        return std::nullopt;
    }
    return from_folder(directory, line->substr(kGitdir.size()));
}

// The repository folder of the work tree whose top is `top`: its `.git` folder, or the folder its
// `.git` file names; nothing for anything else.
std::optional<std::string> own_git_folder(const std::string& top) {
    const std::string dot_git = top + "/.git";
    struct stat info {};
    if (::stat(dot_git.c_str(), &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode)) return named_git_folder(top);
    if (S_ISDIR(info.st_mode)) return dot_git;
    return std::nullopt;
}

// The folder that holds what the repository folder `folder` shares with its linked worktrees:
// the one its `commondir` names, else itself.
std::string common_folder(const std::string& folder) {
    std::optional<std::string> named = first_line(folder + "/commondir");
    return named ? from_folder(folder, *named) : folder;
}

}  // namespace

std::optional<GitFolders> git_folders(const std::string& top) {
    std::optional<std::string> own = own_git_folder(top);
    if (!own) return std::nullopt;
    base::ReadBuffer buffer;
    const base::FileRead commondir = base::read_file(*own + "/commondir", buffer);
    if (commondir.status == base::FileRead::Status::missing) return GitFolders{*own, *own};
    if (!commondir.ok()) return std::nullopt;
    const std::string_view line = commondir.bytes.substr(0, commondir.bytes.find_first_of("\r\n"));
    std::string common = from_folder(*own, std::string(line));
    return GitFolders{std::move(*own), std::move(common)};
}

bool is_git_directory(const std::string& folder) {
    struct stat info {};
    const std::string head = folder + "/HEAD";
    if (::lstat(head.c_str(), &info) != 0) return false;
    if (!S_ISLNK(info.st_mode)) {
        std::optional<std::string> line = first_line(head);
        if (!line) return false;
        const bool named = line->starts_with("ref:");
        const bool commit =
            line->size() >= 40 && line->find_first_not_of("0123456789abcdef") >= std::size_t{40};
        if (!named && !commit) return false;
    }
    const std::string common = common_folder(folder);
    return is_directory(common + "/objects") && is_directory(common + "/refs");
}

bool holds_repository(const std::string& directory) {
    const std::optional<std::string> own = own_git_folder(directory);
    return own && is_git_directory(*own);
}

namespace {

// Opening it may wait for a writer (a FIFO) or act on a device.
bool opening_waits(const std::string& path, bool follow) {
    struct stat info {};
    const int looked = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return looked == 0 &&
           (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
}

}  // namespace

bool waiting_rules_file(const std::string& path) { return opening_waits(path, false); }

namespace {

// Every folder of one repository's work tree: not its `.git`, nor a repository inside it.
class OwnFolders final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view name, std::string_view /*relative*/) override {
        return name != ".git";
    }
    bool keep(std::string_view /*relative*/, const base::ListedNames& names) override {
        return !names.holds(".git");
    }
};

}  // namespace

std::optional<std::string> waiting_rules_file_below(const std::string& top,
                                                    base::Interrupt& interrupt) {
    std::optional<std::string> waiting;
    OwnFolders folders;
    base::walk_top_down(top, folders, interrupt, [&](base::WalkedFile&& file) {
        // A regular file, as the folder's listing said, costs no look.
        if (waiting || file.known_regular) return;
        if (file.name() != ".gitignore" && file.name() != ".gitattributes") return;
        std::string path = base::child_path(top, file.relative);
        if (waiting_rules_file(path)) waiting = std::move(path);
    });
    return waiting;
}

std::optional<std::string> waiting_repository_file(const std::string& top) {
    for (const char* name : {"/.gitignore", "/.gitattributes"}) {
        if (waiting_rules_file(top + name)) return top + name;
    }
    const std::optional<std::string> own = own_git_folder(top);
    if (!own) return std::nullopt;
    const std::string& folder = *own;
    for (const char* name : {"/HEAD", "/commondir", "/index", "/config.worktree"}) {
        if (opening_waits(folder + name, true)) return folder + name;
    }
    const std::string common = common_folder(folder);
    for (const char* name : {"/config", "/info/exclude", "/info/attributes",
                             "/objects/info/alternates", "/packed-refs"}) {
        if (opening_waits(common + name, true)) return common + name;
    }
    return std::nullopt;
}

ProjectPlace project_place(const std::string& start) {
    std::string folder = start;
    bool in_git_directory = false;
    while (true) {
        struct stat info {};
        if (::lstat(base::child_path(folder, ".git").c_str(), &info) == 0) {
            std::optional<std::string> below = base::relative_path(start, folder);
            return {folder, below && *below != "." ? std::move(*below) : std::string(),
                    in_git_directory};
        }
        in_git_directory = in_git_directory || is_git_directory(folder);
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || folder == "/") break;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    return {start, {}, in_git_directory};
}

namespace {

// The login shells that refuse a login: an account with one is a service's.
bool refuses_login(std::string_view shell) {
    const std::size_t slash = shell.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
    return name == "nologin" || name == "false";
}

}  // namespace

namespace {

// What `AccountHomesOnce` keeps for its thread: how many live, and the answer once there is one.
struct AccountHomesKept {
    int scopes = 0;
    std::optional<std::vector<std::string>> homes;
};
thread_local AccountHomesKept account_homes_kept;

std::vector<std::string> walked_account_homes() {
    std::vector<std::string> folders;
    {
        // The password database's walk is one per process.
        static std::mutex walk;
        const std::lock_guard<std::mutex> lock(walk);
        ::setpwent();
        while (const struct passwd* account = ::getpwent()) {
            if (account->pw_dir == nullptr || account->pw_dir[0] != '/') continue;
            if (account->pw_shell != nullptr && refuses_login(account->pw_shell)) continue;
            folders.emplace_back(account->pw_dir);
        }
        ::endpwent();
    }
    std::vector<std::string> homes;
    for (const std::string& folder : folders) {
        std::optional<std::string> real = base::resolved_path_or_none(folder);
        // The root folder is no one's home, whatever an account says.
        if (!real || *real == "/" || !is_directory(*real)) continue;
        if (std::ranges::find(homes, *real) == homes.end()) homes.push_back(std::move(*real));
    }
    return homes;
}

}  // namespace

std::vector<std::string> account_homes() {
    AccountHomesKept& kept = account_homes_kept;
    if (kept.scopes == 0) return walked_account_homes();
    if (!kept.homes) kept.homes = walked_account_homes();
    return *kept.homes;
}

AccountHomesOnce::AccountHomesOnce() { ++account_homes_kept.scopes; }

AccountHomesOnce::~AccountHomesOnce() {
    if (--account_homes_kept.scopes == 0) account_homes_kept.homes.reset();
}

std::vector<std::string> account_homes_below(const std::string& top,
                                             const std::vector<std::string>& accounts) {
    std::vector<std::string> below;
    for (const std::string& home : accounts) {
        std::optional<std::string> within = base::relative_path(home, top);
        if (within && *within != ".") below.push_back(std::move(*within));
    }
    return below;
}

std::optional<std::string> own_home_folder() {
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
        home = variable;
    } else if (const struct passwd* account = ::getpwuid(::getuid());
               account != nullptr && account->pw_dir != nullptr) {
        home = account->pw_dir;
    }
    if (home.empty()) return std::nullopt;
    return base::resolved_path_or_none(home);
}

std::vector<std::string> homes_below(const std::string& top,
                                     const std::vector<std::string>& accounts) {
    std::vector<std::string> below = account_homes_below(top, accounts);
    // Ours where no account names it (a container's, a CI runner's, one a tool set): it keeps our
    // logins all the same.
    if (const std::optional<std::string> own = own_home_folder();
        own && std::ranges::find(accounts, *own) == accounts.end()) {
        std::optional<std::string> within = base::relative_path(*own, top);
        if (within && *within != ".") below.push_back(std::move(*within));
    }
    return below;
}

bool is_home_folder(const std::string& folder) { return is_home_folder(folder, account_homes()); }

bool is_home_folder(const std::string& folder, const std::vector<std::string>& accounts) {
    if (std::ranges::find(accounts, folder) != accounts.end()) return true;
    const std::optional<std::string> own = own_home_folder();
    return own && *own == folder;
}

bool lies_in_git_folder(std::string_view from_top) {
    while (true) {
        const std::size_t slash = from_top.find('/');
        if (from_top.substr(0, slash) == ".git") return true;
        if (slash == std::string_view::npos) return false;
        from_top.remove_prefix(slash + 1);
    }
}

}  // namespace boundary
