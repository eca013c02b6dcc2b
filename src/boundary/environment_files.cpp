#include "boundary/environment_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/directory_walk.hpp"
#include "base/paths.hpp"
#include "base/python_text.hpp"
#include "base/settings_place.hpp"

namespace boundary {

namespace {

// Enters every directory but a repository's own files: an environment file may sit in a hidden
// one, never in `.git`, which a project's files cannot name.
class OutsideGitFolders final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view name, std::string_view) override { return name != ".git"; }
};

}  // namespace

namespace {

bool is_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How a swap file's name is read back: Vim writes the swap of "name" as ".name.swp" but the swap
// of a dot name ".envrc" as ".envrc.swp", so ".x.swp" may stand for "x" or for ".x".
enum class SwapOf : bool { plain_name, dot_name };

// The name an editor or a backup tool derived `name` from: Emacs' "#name#" and ".#name", the
// "name~" of many editors, Vim's ".name.swp" (read as `swap_of` says), and the usual backup
// suffixes, repeatedly.
std::string_view undecorated(std::string_view name, SwapOf swap_of) {
    static constexpr std::string_view kBackupSuffixes[] = {".bak",  ".backup", ".old",  ".orig",
                                                           ".save", ".tmp",    ".copy", ".prev"};
    const std::size_t dot_kept = swap_of == SwapOf::dot_name ? 1 : 0;
    while (true) {
        const std::size_t before = name.size();
        if (name.size() > 2 && name.starts_with('#') && name.ends_with('#')) {
            name = name.substr(1, name.size() - 2);
        }
        if (name.size() > 2 && name.starts_with(".#")) name.remove_prefix(2);
        while (name.size() > 1 && name.ends_with('~')) name.remove_suffix(1);
        for (std::string_view swap : {".swp", ".swo", ".swx"}) {
            if (name.size() > swap.size() + 1 && name.starts_with('.') && name.ends_with(swap)) {
                name = name.substr(1 - dot_kept, name.size() - 1 + dot_kept - swap.size());
            }
        }
        for (std::string_view suffix : kBackupSuffixes) {
            if (name.size() > suffix.size() && name.ends_with(suffix)) {
                name.remove_suffix(suffix.size());
            }
        }
        if (name.size() == before) return name;
    }
}

// The last suffix of `name` (without its dot), or nothing.
std::string_view last_suffix(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Program sources and documents: "env.py", "config.env.ts" or "env.md" are code or prose about
// the environment, not its values. Shell scripts are left out on purpose: an "env.sh" is
// where exported secrets live.
bool is_source_suffix(std::string_view suffix) {
    static constexpr std::string_view kSources[] = {
        "py",  "pyi",  "pyw", "js",   "mjs", "cjs", "jsx",   "ts",    "mts",    "cts", "tsx",
        "go",  "rs",   "rb",  "java", "kt",  "kts", "scala", "swift", "c",      "h",   "cc",
        "cpp", "cxx",  "hpp", "hh",   "hxx", "cs",  "fs",    "php",   "lua",    "pl",  "pm",
        "r",   "dart", "ex",  "exs",  "erl", "hs",  "ml",    "clj",   "groovy", "vue", "svelte",
        "m",   "mm",   "zig", "nim",  "jl",  "md",  "rst",   "adoc"};
    return std::ranges::find(kSources, suffix) != std::end(kSources);
}

// True when "env" (or "envrc") begins at `at` and stands as a word of its own: nothing, or no
// letter or digit, after it.
bool env_word_at(std::string_view name, std::size_t at) {
    for (std::string_view word : {"envrc", "env"}) {
        if (name.substr(at, word.size()) != word) continue;
        const std::size_t end = at + word.size();
        if (end == name.size() || !is_alphanumeric(name[end])) return true;
    }
    return false;
}

// The rule for a name with no editor or backup decoration left (lower case).
bool is_plain_environment_name(std::string_view plain) {
    // ".env", ".envrc" and every variant and copy of them: ".env.local", ".env_test",
    // ".env-local", ".env copy", ".env.sh".
    if (plain.starts_with('.') && env_word_at(plain, 1)) return true;
    if (plain == "env") return true;
    const bool source = is_source_suffix(last_suffix(plain));
    // "env.local", "env.production" (but "env.py", "env.d.ts" are sources).
    if (plain.starts_with("env.") && !source) return true;
    // "prod.env", "secrets.env.txt", "staging.env.example" (but "config.env.ts" is a source).
    for (std::size_t dot = plain.find(".env", 1); dot != std::string_view::npos;
         dot = plain.find(".env", dot + 1)) {
        if (env_word_at(plain, dot + 1) && (dot + 4 == plain.size() || !source)) return true;
    }
    return false;
}

// The two plain names a decorated `lowered` name may stand for; the same name twice unless it
// holds a swap suffix.
std::array<std::string_view, 2> plain_names(std::string_view lowered) {
    return {undecorated(lowered, SwapOf::plain_name), undecorated(lowered, SwapOf::dot_name)};
}

// Every rule needs the letters "env" in the name, and taking decorations off only shortens it:
// a name without them is passed over at once, without a copy (most folders on a listed path).
bool holds_env_letters(std::string_view name) {
    for (std::size_t at = 0; at + 2 < name.size(); ++at) {
        if ((name[at] | 0x20) == 'e' && (name[at + 1] | 0x20) == 'n' &&
            (name[at + 2] | 0x20) == 'v') {
            return true;
        }
    }
    return false;
}

// True when `word` (lower case) stands in `name` at `at`, in any letter case.
bool word_at(std::string_view name, std::size_t at, std::string_view word) {
    if (at + word.size() > name.size()) return false;
    std::size_t i = 0;
    while (i < word.size() && ascii_lower(name[at + i]) == word[i]) ++i;
    return i == word.size();
}

// True when `name` holds `word` (lower case) in any letter case.
bool holds_word(std::string_view name, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= name.size(); ++at) {
        if (word_at(name, at, word)) return true;
    }
    return false;
}

// Where tools keep credentials, and the histories of what was typed at a prompt (a password
// pasted into a shell, a connection string): secrets as plain as an environment file's.
constexpr std::string_view kSshKeys[] = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
constexpr std::string_view kCredentialFiles[] = {".netrc",
                                                 ".git-credentials",
                                                 "_netrc",
                                                 ".pgpass",
                                                 ".pypirc",
                                                 ".npmrc",
                                                 ".vault-token",
                                                 ".bash_history",
                                                 ".zsh_history",
                                                 ".zhistory",
                                                 ".histfile",
                                                 ".sh_history",
                                                 "fish_history",
                                                 ".python_history",
                                                 ".psql_history",
                                                 ".mysql_history",
                                                 ".sqlite_history",
                                                 ".rediscli_history",
                                                 ".node_repl_history"};
// The words one of them holds, so that other names are passed over without a copy.
constexpr std::string_view kCredentialWords[] = {"id_",    "netrc", "git-credentials", "pgpass",
                                                 "pypirc", "npmrc", "vault-token",     "hist"};
// Stores known by the folders that hold them too: the path ends with these names.
constexpr std::string_view kAwsCredentials[] = {".aws", "credentials"};
constexpr std::string_view kDockerConfig[] = {".docker", "config.json"};
constexpr std::string_view kKubeConfig[] = {".kube", "config"};
constexpr std::string_view kCargoCredentials[] = {".cargo", "credentials"};
constexpr std::string_view kCargoCredentialsToml[] = {".cargo", "credentials.toml"};
constexpr std::string_view kGhHosts[] = {".config", "gh", "hosts.yml"};
// Git's credential store where its XDG configuration folder keeps it.
constexpr std::string_view kGitXdgCredentials[] = {".config", "git", "credentials"};
constexpr std::string_view kTerraformCredentials[] = {".terraform.d", "credentials.tfrc.json"};
constexpr std::string_view kGemCredentials[] = {".gem", "credentials"};
constexpr std::string_view kMavenSettings[] = {".m2", "settings.xml"};
constexpr std::string_view kMavenSecurity[] = {".m2", "settings-security.xml"};
constexpr std::span<const std::string_view> kCredentialPlaces[] = {
    kAwsCredentials,       kDockerConfig,  kKubeConfig,        kCargoCredentials,
    kCargoCredentialsToml, kGhHosts,       kGitXdgCredentials, kTerraformCredentials,
    kGemCredentials,       kMavenSettings, kMavenSecurity};
// Folders where every file is a store, at any depth: key rings and cloud logins.
constexpr std::string_view kSsh[] = {".ssh"};
constexpr std::string_view kGnupg[] = {".gnupg"};
constexpr std::string_view kAzure[] = {".azure"};
constexpr std::string_view kGcloud[] = {".config", "gcloud"};
struct CredentialFolder {
    std::span<const std::string_view> names;
    bool public_keys_kept;  // "*.pub" and "known_hosts" are public: not stores
};
constexpr CredentialFolder kCredentialFolders[] = {
    {kSsh, true}, {kGnupg, true}, {kAzure, false}, {kGcloud, false}};

// True when `name` holds one of those words in any letter case: one pass over it, which looks
// further only where a word's first letter stands.
bool may_be_credential(std::string_view name) {
    static constexpr std::array<bool, 256> kFirstLetters = [] {
        std::array<bool, 256> letters = {};
        for (std::string_view word : kCredentialWords) {
            letters[static_cast<unsigned char>(word.front())] = true;
        }
        return letters;
    }();
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (!kFirstLetters[static_cast<unsigned char>(ascii_lower(name[at]))]) continue;
        for (std::string_view word : kCredentialWords) {
            if (word_at(name, at, word)) return true;
        }
    }
    return false;
}

// True when `lowered` (a lower-case name) stands for `plain`, decorations taken off.
bool stands_for(std::string_view lowered, std::string_view plain) {
    return std::ranges::any_of(plain_names(lowered),
                               [&](std::string_view name) { return name == plain; });
}

// The rule for a name with no editor or backup decoration left (lower case).
bool is_plain_credential_name(std::string_view plain) {
    if (std::ranges::find(kCredentialFiles, plain) != std::end(kCredentialFiles)) return true;
    if (plain.ends_with("_sk")) plain.remove_suffix(3);
    return std::ranges::find(kSshKeys, plain) != std::end(kSshKeys);
}

// True when `name` stands for `plain` (lower case) in any letter case, decorations taken off; a
// name that does not even hold it is passed over without a copy.
bool names(std::string_view name, std::string_view plain) {
    return holds_word(name, plain) && stands_for(python_text::ascii_lower(name), plain);
}

// A public key and the hosts a client has met: nothing secret, though kept beside the keys.
bool is_public_key_name(std::string_view name) {
    if (!holds_word(name, ".pub") && !holds_word(name, "known_hosts")) return false;
    const std::string lowered = python_text::ascii_lower(name);
    return std::ranges::any_of(plain_names(lowered), [](std::string_view plain) {
        return plain.ends_with(".pub") || plain == "known_hosts";
    });
}

// A folder's rule and a place's folders are judged over the last folders of a path alone.
constexpr bool judged_over_last_folders() {
    for (const CredentialFolder& folder : kCredentialFolders) {
        if (folder.names.size() > SecretPaths::kPlaceFolders) return false;
    }
    for (std::span<const std::string_view> place : kCredentialPlaces) {
        if (place.size() > SecretPaths::kPlaceFolders + 1) return false;
    }
    return true;
}
static_assert(judged_over_last_folders());

// The names of folders the rules know, one bit each: the environment folders' (any such name),
// then every name that begins or continues a credential folder or a store's place (".ssh",
// ".config", "gcloud", ...); and each credential folder and each place as the bits of its folders.
using NameBits = std::uint32_t;
constexpr NameBits kEnvironmentFolderBit = 1;

struct FolderNames {
    std::vector<std::string_view> names;         // bit 2 << i each
    std::array<bool, 256> first_letters = {};    // the first letters of `names`
    std::vector<std::vector<NameBits>> folders;  // one per kCredentialFolders
    std::vector<std::vector<NameBits>> places;   // one per kCredentialPlaces, its folders alone
};

const FolderNames& folder_names() {
    static const FolderNames table = [] {
        FolderNames made;
        const auto bit_of = [&](std::string_view name) {
            auto at = std::ranges::find(made.names, name);
            if (at == made.names.end()) {
                made.first_letters[static_cast<unsigned char>(name.front())] = true;
                at = made.names.insert(at, name);
            }
            return NameBits{2} << (at - made.names.begin());
        };
        for (const CredentialFolder& folder : kCredentialFolders) {
            std::vector<NameBits>& bits = made.folders.emplace_back();
            for (std::string_view name : folder.names) bits.push_back(bit_of(name));
        }
        for (std::span<const std::string_view> place : kCredentialPlaces) {
            std::vector<NameBits>& bits = made.places.emplace_back();
            for (std::string_view name : place.first(place.size() - 1))
                bits.push_back(bit_of(name));
        }
        return made;
    }();
    return table;
}

// The bits of the rules' names that the folder `name` stands for (`names`). A name that stands
// for one holds it, so it holds its first letter in some letter case: most folders are passed
// over at once.
NameBits folder_name_bits(std::string_view name) {
    const FolderNames& table = folder_names();
    NameBits bits = is_environment_folder(name) ? kEnvironmentFolderBit : 0;
    const bool may_be_known = std::ranges::any_of(name, [&](char c) {
        return table.first_letters[static_cast<unsigned char>(ascii_lower(c))];
    });
    if (!may_be_known) return bits;
    const std::string lowered = python_text::ascii_lower(name);
    for (std::string_view plain : plain_names(lowered)) {
        for (std::size_t i = 0; i < table.names.size(); ++i) {
            if (plain == table.names[i]) bits |= NameBits{2} << i;
        }
    }
    return bits;
}

// The rule of `secret_path_kind` for a path cut into its names: folders, then the file.
SecretKind secret_kind_of(std::span<const std::string_view> parts) {
    if (parts.empty()) return SecretKind::none;
    SecretPaths::Folder folders;
    for (std::string_view name : parts.first(parts.size() - 1)) folders.add(name);
    return folders.kind(parts.back());
}

}  // namespace

bool is_environment_file(std::string_view name) {
    const bool env = holds_env_letters(name);
    if (!env && !may_be_credential(name)) return false;
    const std::string lowered = python_text::ascii_lower(name);
    return std::ranges::any_of(plain_names(lowered), [&](std::string_view plain) {
        return (env && is_plain_environment_name(plain)) || is_plain_credential_name(plain);
    });
}

bool is_environment_file_in(std::string_view folder, std::string_view name) {
    const std::string_view parts[] = {folder, name};
    return secret_kind_of(parts) != SecretKind::none;
}

bool is_environment_folder(std::string_view name) {
    if (!holds_env_letters(name)) return false;
    const std::string lowered = python_text::ascii_lower(name);
    return std::ranges::any_of(plain_names(lowered), [](std::string_view plain) {
        return plain == ".envs" || (plain != "env" && is_plain_environment_name(plain));
    });
}

namespace {

// Appends the names of `path` ("/" between them, empty ones dropped).
void add_names(std::vector<std::string_view>& parts, std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

void SecretPaths::Folder::add(std::string_view name) {
    const NameBits bits = folder_name_bits(name);
    for (std::size_t i = kPlaceFolders - 1; i > 0; --i) recent_[i] = recent_[i - 1];
    recent_[0] = bits;
    // Whether the folders end with the names a credential folder or a place has.
    const auto ends_with = [&](const std::vector<NameBits>& sequence) {
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if ((recent_[i] & sequence[sequence.size() - 1 - i]) == 0) return false;
        }
        return true;
    };
    const FolderNames& table = folder_names();
    places_ = 0;
    if (bits == 0) return;
    if (bits & kEnvironmentFolderBit) environment_ = true;
    for (std::size_t i = 0; i < table.folders.size(); ++i) {
        if (ends_with(table.folders[i])) credential_folders_ |= static_cast<std::uint8_t>(1u << i);
    }
    for (std::size_t i = 0; i < table.places.size(); ++i) {
        if (ends_with(table.places[i])) places_ |= static_cast<std::uint16_t>(1u << i);
    }
}

SecretKind SecretPaths::Folder::kind(std::string_view name) const {
    if (environment_) return SecretKind::environment;
    const bool env = holds_env_letters(name);
    const bool credential = may_be_credential(name);
    if (env || credential) {
        const std::string lowered = python_text::ascii_lower(name);
        for (std::string_view plain : plain_names(lowered)) {
            if (env && is_plain_environment_name(plain)) return SecretKind::environment;
        }
        for (std::string_view plain : plain_names(lowered)) {
            if (credential && is_plain_credential_name(plain)) return SecretKind::credential_store;
        }
    }
    for (std::size_t i = 0; i < std::size(kCredentialFolders); ++i) {
        if (((credential_folders_ >> i) & 1u) == 0) continue;
        if (!(kCredentialFolders[i].public_keys_kept && is_public_key_name(name))) {
            return SecretKind::credential_store;
        }
    }
    for (std::size_t i = 0; i < std::size(kCredentialPlaces); ++i) {
        if (((places_ >> i) & 1u) != 0 && names(name, kCredentialPlaces[i].back())) {
            return SecretKind::credential_store;
        }
    }
    return SecretKind::none;
}

SecretPaths::SecretPaths(std::string_view top, std::string_view below) {
    std::vector<std::string_view> leading;
    add_names(leading, top);
    add_names(leading, below);
    for (std::string_view name : leading) leading_.add(name);
    leading_names_.assign(leading.begin(), leading.end());
}

SecretKind SecretPaths::kind(std::string_view relative) const {
    // The file's name is the last name of the path, the rest its folders.
    std::string_view path = relative;
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) {
        // Nothing below: the leading names alone are judged, the last as the file's.
        std::vector<std::string_view> all(leading_names_.begin(), leading_names_.end());
        return secret_kind_of(all);
    }
    const std::size_t slash = path.rfind('/');
    Folder folder = leading_;
    if (slash != std::string_view::npos) {
        std::vector<std::string_view> names;
        add_names(names, path.substr(0, slash));
        for (std::string_view name : names) folder.add(name);
    }
    return folder.kind(path.substr(slash + 1));
}

void SecretPaths::Walk::enter(std::string_view directory) {
    // The steps of the folders the new directory shares with the last one stay.
    const std::size_t common = static_cast<std::size_t>(
        std::ranges::mismatch(directory, directory_).in1 - directory.begin());
    while (!steps_.empty()) {
        const std::size_t end = steps_.back().end;
        if (end <= common && (end == directory.size() || directory[end] == '/')) break;
        steps_.pop_back();
    }
    Folder folder = steps_.empty() ? paths_.leading_ : steps_.back().folder;
    for (std::size_t at = steps_.empty() ? 0 : steps_.back().end; at < directory.size();) {
        if (directory[at] == '/') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(directory.find('/', at), directory.size());
        folder.add(directory.substr(at, end - at));
        steps_.push_back({end, folder});
        at = end;
    }
    directory_.assign(directory);
}

SecretKind SecretPaths::Walk::kind(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (directory != directory_) enter(directory);
    const Folder& folder = steps_.empty() ? paths_.leading_ : steps_.back().folder;
    return folder.kind(relative.substr(slash + 1));
}

SecretKind secret_path_kind(std::string_view relative, std::string_view top) {
    return SecretPaths(top).kind(relative);
}

bool is_environment_path(std::string_view relative, std::string_view top) {
    return secret_path_kind(relative, top) != SecretKind::none;
}

namespace {

// A name as chezmoi's source folder writes it, read back: its attributes ("private_", "exact_",
// "readonly_", ...) taken off, "dot_" for a leading dot, and a template's ".tmpl" taken off.
std::string_view chezmoi_target(std::string_view name, std::string& dotted) {
    static constexpr std::string_view kAttributes[] = {
        "create_",  "modify_",   "remove_", "external_",   "exact_",
        "private_", "readonly_", "empty_",  "executable_", "symlink_"};
    for (bool again = true; again;) {
        again = false;
        for (std::string_view attribute : kAttributes) {
            if (name.size() > attribute.size() && name.starts_with(attribute)) {
                name.remove_prefix(attribute.size());
                again = true;
            }
        }
    }
    if (name.ends_with(".tmpl") && name.size() > 5) name.remove_suffix(5);
    if (name.starts_with("literal_")) return name.substr(8);
    if (!name.starts_with("dot_") || name.size() == 4) return name;
    dotted.clear();
    dotted.push_back('.');
    dotted.append(name.substr(4));
    return dotted;
}

std::string joined_names(std::span<const std::string_view> names) {
    std::string path;
    for (std::string_view name : names) {
        if (!path.empty()) path.push_back('/');
        path.append(name);
    }
    return path;
}

}  // namespace

bool names_settings_file(std::string_view top, std::string_view path) {
    static const std::vector<std::string_view> kSettingsNames = [] {
        std::vector<std::string_view> names;
        add_names(names, base::kConfigPathInHome);
        return names;
    }();
    // Every form names the settings file's folder: most paths are passed over at once.
    const std::string_view folder = kSettingsNames[kSettingsNames.size() - 2];
    if (path.find(folder) == std::string_view::npos && top.find(folder) == std::string_view::npos) {
        return false;
    }
    std::vector<std::string_view> names;
    add_names(names, top);
    add_names(names, path);
    if (names.size() < kSettingsNames.size()) return false;
    const std::size_t first = names.size() - kSettingsNames.size();
    std::string dotted;
    for (std::size_t i = 0; i + 1 < kSettingsNames.size(); ++i) {
        if (chezmoi_target(names[first + i], dotted) != kSettingsNames[i]) return false;
    }
    for (SwapOf swap_of : {SwapOf::plain_name, SwapOf::dot_name}) {
        if (chezmoi_target(undecorated(names.back(), swap_of), dotted) == kSettingsNames.back()) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> home_store_paths() {
    std::vector<std::string> paths;
    // A private key is one by its name wherever it lies, the home folder itself included.
    for (std::string_view key : kSshKeys) {
        paths.emplace_back(key);
        paths.push_back(std::string(key) + "_sk");
    }
    for (std::string_view name : kCredentialFiles) {
        // Fish keeps its history below the home's data folder, not in the home itself.
        paths.push_back(name == "fish_history" ? ".local/share/fish/fish_history"
                                               : std::string(name));
    }
    for (std::span<const std::string_view> place : kCredentialPlaces) {
        paths.push_back(joined_names(place));
    }
    return paths;
}

std::vector<std::string> home_store_folders() {
    std::vector<std::string> folders;
    for (const CredentialFolder& folder : kCredentialFolders) {
        folders.push_back(joined_names(folder.names));
    }
    return folders;
}

void EnvironmentFiles::note(const std::string& path, std::string_view relative,
                            std::string_view top) {
    const bool environment = is_environment_path(relative, top);
    if (environment || names_settings_file(top, relative)) add(path, /*settings=*/!environment);
}

void EnvironmentFiles::note_below(const std::string& folder, std::string_view relative,
                                  SecretPaths::Walk& secrets) {
    const bool environment = secrets.kind(relative) != SecretKind::none;
    if (environment || names_settings_file(folder, relative)) {
        add(base::child_path(folder, relative), /*settings=*/!environment);
    }
}

void EnvironmentFiles::add(const std::string& path, bool settings) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return;
    Identity identity{info.st_dev, info.st_ino};
    if (std::ranges::find(files_, identity) == files_.end()) files_.push_back(identity);
    if (settings && std::ranges::find(settings_copies_, identity) == settings_copies_.end()) {
        settings_copies_.push_back(identity);
    }
    noted_.push_back({path, identity});
}

bool EnvironmentFiles::holds(const std::string& path) const {
    struct stat info {};
    if (files_.empty() || stat(path.c_str(), &info) != 0) return false;
    return holds(info);
}

bool EnvironmentFiles::holds(const struct stat& info) const {
    return std::ranges::find(files_, Identity{info.st_dev, info.st_ino}) != files_.end();
}

bool EnvironmentFiles::holds_settings_copy(const struct stat& info) const {
    return std::ranges::find(settings_copies_, Identity{info.st_dev, info.st_ino}) !=
           settings_copies_.end();
}

bool EnvironmentFiles::unchanged() const {
    return std::ranges::all_of(noted_, [](const Noted& noted) {
        struct stat info {};
        return stat(noted.path.c_str(), &info) == 0 &&
               Identity{info.st_dev, info.st_ino} == noted.identity;
    });
}

EnvironmentFiles EnvironmentFiles::below(const std::string& root, base::Interrupt& interrupt) {
    EnvironmentFiles found;
    OutsideGitFolders outside_git;
    const SecretPaths secrets(root);
    SecretPaths::Walk walk(secrets);
    base::walk_top_down(root, outside_git, interrupt, [&](base::WalkedFile&& file) {
        found.note_below(root, file.relative, walk);
    });
    return found;
}

}  // namespace boundary
