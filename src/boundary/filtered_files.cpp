#include "boundary/filtered_files.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/directory_walk.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/python_text.hpp"
#include "boundary/git_ignored.hpp"
#include "boundary/work_tree.hpp"

namespace boundary {

namespace {

// The bytes of the file at `path`, read into `buffer`: nothing when there is none, and a failure
// to read one that is there as `failed`.
std::optional<std::string_view> file_bytes(const std::string& path, base::ReadBuffer& buffer,
                                           bool& failed) {
    failed = false;
    // The empty file that settings point at to turn a file off.
    if (path == "/dev/null") return std::string_view();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failed = !base::is_absence(errno);
        return std::nullopt;
    }
    const base::FileRead read = base::read_file(path, buffer);
    if (!read.ok()) {
        failed = true;
        return std::nullopt;
    }
    return read.bytes;
}

// The text of the small file at `path`, as `file_bytes` reads it.
std::optional<std::string> file_text(const std::string& path, bool& failed) {
    base::ReadBuffer buffer;
    const std::optional<std::string_view> bytes = file_bytes(path, buffer, failed);
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// True when a settings file git reads may change where it reads attributes from: it sets
// `core.attributesFile` or another `attr.` setting, or includes another file that may.
bool settings_may_move_attributes(const std::string& path) {
    bool failed = false;
    std::optional<std::string> text = file_text(path, failed);
    if (failed) return true;
    if (!text) return false;
    const std::string words = python_text::ascii_lower(*text);
    return words.find("attr") != std::string::npos || words.find("include") != std::string::npos;
}

// The largest attributes file git reads; a larger one is passed over for the index's.
constexpr off_t kMaxAttributesFileBytes = off_t{100} << 20;

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// True for a path whose last name is `.gitattributes`.
bool names_attributes_file(std::string_view path) {
    constexpr std::string_view kName = ".gitattributes";
    return path.ends_with(kName) &&
           (path.size() == kName.size() || path[path.size() - kName.size() - 1] == '/');
}

// The `.gitattributes` files the index file `index` names (of every stage), read as git writes the
// index (versions 2 to 4, `object_bytes` long object names), or nothing when it is not read so. The
// shared index a split index names is read too, from `folder`. The index is read as a stream: it
// may be large, and only a few of its entries are wanted.
std::optional<std::vector<std::string>> index_attribute_files(const std::string& index,
                                                              const std::string& folder,
                                                              std::size_t object_bytes,
                                                              bool shared = false) {
    base::FileStream stream(index);
    // No index yet (a repository without a commit) names nothing; a split one needs its shared one.
    if (!stream.opened().ok()) {
        const bool absent = stream.opened().status == base::FileRead::Status::missing;
        return !absent || shared ? std::nullopt : std::optional<std::vector<std::string>>({});
    }
    if (!stream.need(12) || stream.view().substr(0, 4) != "DIRC") return std::nullopt;
    const std::uint32_t version = big_endian_32(stream.view(), 4);
    if (version < 2 || version > 4) return std::nullopt;
    const std::uint32_t count = big_endian_32(stream.view(), 8);
    stream.skip(12);
    // Times, device, inode, mode, owner, group and size, then the object name and the flags.
    const std::size_t fixed = 40 + object_bytes + 2;
    std::vector<std::string> paths;
    std::string path;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        const std::uint64_t start = stream.position();
        if (!stream.need(fixed)) return std::nullopt;
        const unsigned flags = static_cast<unsigned char>(stream.view()[fixed - 2]);
        stream.skip(fixed);
        if ((flags & 0x40) != 0) {
            if (version < 3) return std::nullopt;
            stream.skip(2);  // the extended flags
        }
        if (version == 4) {
            // The number of bytes the previous path loses, then the rest of this one.
            std::size_t dropped = 0;
            for (bool more = true; more;) {
                if (!stream.need(1) || dropped > (std::size_t{1} << 32)) return std::nullopt;
                const unsigned char c = static_cast<unsigned char>(stream.view()[0]);
                stream.skip(1);
                dropped = (dropped << 7) | (c & 0x7f);
                more = (c & 0x80) != 0;
                if (more) ++dropped;
            }
            if (dropped > path.size()) return std::nullopt;
            path.resize(path.size() - dropped);
        } else {
            path.clear();
        }
        std::size_t searched = 0;
        std::size_t end = std::string_view::npos;
        while ((end = stream.view().find('\0', searched)) == std::string_view::npos) {
            searched = stream.view().size();
            if (!stream.read_more()) return std::nullopt;
        }
        path.append(stream.view().substr(0, end));
        // Versions 2 and 3 pad each entry with zero bytes to a multiple of eight.
        const std::uint64_t nul = stream.position() + end;
        stream.skip(version != 4 ? start + ((nul - start) / 8 + 1) * 8 - stream.position()
                                 : end + 1);
        if (names_attributes_file(path)) paths.push_back(path);
    }
    // The extensions, before the checksum: a split index keeps most entries in a shared one.
    while (!shared && stream.position() + 8 + object_bytes <= stream.size()) {
        if (!stream.need(8)) return std::nullopt;
        const std::string signature(stream.view().substr(0, 4));
        const std::uint64_t size = big_endian_32(stream.view(), 4);
        stream.skip(8);
        if (size > stream.size() - stream.position()) return std::nullopt;
        if (signature == "link" && size >= object_bytes) {
            if (!stream.need(object_bytes)) return std::nullopt;
            static constexpr char kHex[] = "0123456789abcdef";
            std::string name = folder + "/sharedindex.";
            for (std::size_t i = 0; i < object_bytes; ++i) {
                const auto byte = static_cast<unsigned char>(stream.view()[i]);
                name.push_back(kHex[byte >> 4]);
                name.push_back(kHex[byte & 0xf]);
            }
            std::optional<std::vector<std::string>> more =
                index_attribute_files(name, folder, object_bytes, /*shared=*/true);
            if (!more) return std::nullopt;
            paths.insert(paths.end(), more->begin(), more->end());
        }
        stream.skip(size);
    }
    return paths;
}

// True when git reads the `.gitattributes` that the index names at `path` (from the top `top`)
// from the index: the work tree lacks it in a folder it has, or holds it in a form git does not
// read (a link, which git never follows there; a file it cannot open; one too large).
bool read_from_index(const std::string& top, const std::string& path) {
    const std::string file = top + "/" + path;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) {
        // A folder in its place reads as an empty file: git looks no further.
        if (S_ISDIR(info.st_mode)) return false;
        if (S_ISREG(info.st_mode) && info.st_size < kMaxAttributesFileBytes &&
            ::access(file.c_str(), R_OK) == 0) {
            return false;
        }
        return true;
    }
    // A folder the work tree lacks (left out of a sparse checkout) holds no file of it.
    const std::size_t slash = file.rfind('/');
    struct stat folder {};
    return ::lstat(file.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

// True when the index of the repository (its own git folder `folder`, its shared one `common`,
// its top `top`) names a `.gitattributes` that git reads from there, or cannot be read; the
// `.gitattributes` files it names go to `indexed` (when given, absolute).
bool index_attributes_read(const std::string& top, const std::string& folder,
                           const std::string& common, std::vector<std::string>* indexed = nullptr) {
    // Object names are as long as the repository's hash makes them: SHA-1's unless its settings
    // name SHA-256; an index that is not read so is read with the other length.
    bool failed = false;
    const std::optional<std::string> settings = file_text(common + "/config", failed);
    const bool sha256 =
        settings && python_text::ascii_lower(*settings).find("sha256") != std::string::npos;
    const std::string index = folder + "/index";
    std::optional<std::vector<std::string>> paths =
        index_attribute_files(index, folder, sha256 ? 32 : 20);
    if (!paths) paths = index_attribute_files(index, folder, sha256 ? 20 : 32);
    if (!paths) return true;
    for (const std::string& path : *paths) {
        if (read_from_index(top, path)) return true;
        if (indexed != nullptr) indexed->push_back(top + "/" + path);
    }
    return false;
}

// Enters every directory but a repository's own files, which no work-tree name leads to.
class OutsideGitFolders final : public base::DirectoryFilter {
  public:
    bool enter(std::string_view name, std::string_view) override { return name != ".git"; }
};

}  // namespace

bool filter_applies(std::string_view value) { return value != "unspecified" && value != "unset"; }

const std::vector<std::string>& git_filter_arguments() {
    static const std::vector<std::string> arguments = {"check-attr", "-z", "--stdin", "filter"};
    return arguments;
}

std::unordered_set<std::string_view> filtered_in_answer(std::string_view output) {
    std::unordered_set<std::string_view> filtered;
    // Path, attribute and value, NUL after each: a listing's thousands of fields are looked at
    // where they lie, and only the few paths a filter applies to are kept.
    std::string_view fields[3];
    std::size_t taken = 0;
    for (std::size_t start = 0; start <= output.size();) {
        const std::size_t end = std::min(output.find('\0', start), output.size());
        fields[taken++] = output.substr(start, end - start);
        if (taken == 3) {
            if (filter_applies(fields[2])) filtered.emplace(fields[0]);
            taken = 0;
        }
        start = end + 1;
    }
    return filtered;
}

bool attributes_text_names_filter(std::string_view text) {
    return python_text::ascii_lower(text).find("filter") != std::string::npos;
}

bool attributes_file_names_filter(const std::string& path) {
    bool failed = false;
    std::optional<std::string> text = file_text(path, failed);
    return failed || (text && attributes_text_names_filter(*text));
}

bool outer_attribute_sources_name_filter(const std::string& top,
                                         std::vector<std::string>* indexed) {
    // Settings given on the command line of an outer git, or another repository or attributes
    // tree named by the environment: only git can tell.
    for (const char* name : {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_ATTR_SOURCE",
                             "GIT_DIR", "GIT_COMMON_DIR", "GIT_CONFIG", "GIT_INDEX_FILE"}) {
        if (!environment(name).empty()) return true;
    }
    const std::optional<GitFolders> folders = git_folders(top);
    if (!folders) return true;
    const auto& [folder, common] = *folders;

    const std::string home = environment("HOME");
    const std::string xdg = environment("XDG_CONFIG_HOME");
    const std::string config_home = !xdg.empty() ? xdg : home.empty() ? "" : home + "/.config";
    std::vector<std::string> settings = {common + "/config", folder + "/config.worktree"};
    if (environment("GIT_CONFIG_NOSYSTEM").empty()) {
        const std::string system = environment("GIT_CONFIG_SYSTEM");
        settings.push_back(system.empty() ? "/etc/gitconfig" : system);
    }
    const std::string global = environment("GIT_CONFIG_GLOBAL");
    if (!global.empty()) {
        settings.push_back(global);
    } else {
        if (!config_home.empty()) settings.push_back(config_home + "/git/config");
        if (!home.empty()) settings.push_back(home + "/.gitconfig");
    }
    for (const std::string& path : settings) {
        if (settings_may_move_attributes(path)) return true;
    }

    std::vector<std::string> attributes = {common + "/info/attributes"};
    if (environment("GIT_ATTR_NOSYSTEM").empty()) attributes.emplace_back("/etc/gitattributes");
    if (!config_home.empty()) attributes.push_back(config_home + "/git/attributes");
    for (const std::string& path : attributes) {
        if (attributes_file_names_filter(path)) return true;
    }
    // A `.gitattributes` deleted from the work tree or left out of a sparse one is read from the
    // index, which no look at the work tree's files sees.
    return index_attributes_read(top, folder, common, indexed);
}

bool attributes_read_from_index(const std::string& top) {
    if (!environment("GIT_INDEX_FILE").empty()) return true;
    const std::optional<GitFolders> folders = git_folders(top);
    return !folders || index_attributes_read(top, folders->own, folders->common);
}

std::vector<std::string> attribute_files_on_way(const std::string& top, std::string_view path) {
    std::vector<std::string> files = {top + "/.gitattributes"};
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        files.push_back(top + "/" + std::string(path.substr(0, slash)) + "/.gitattributes");
    }
    return files;
}

std::vector<std::pair<std::string, FileKey>> names_below(const std::string& top,
                                                         const std::vector<FileKey>& wanted,
                                                         base::Interrupt& interrupt) {
    std::vector<std::pair<std::string, FileKey>> found;
    // A listing's files may all have other names.
    const std::unordered_set<FileKey, FileKeyHash> looked_for(wanted.begin(), wanted.end());
    OutsideGitFolders outside_git;
    base::walk_top_down(top, outside_git, interrupt, [&](base::WalkedFile&& file) {
        struct stat info {};
        const std::string path = base::child_path(top, file.relative);
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) {
            return;
        }
        const FileKey key{info.st_dev, info.st_ino};
        if (looked_for.contains(key)) found.emplace_back(std::move(file.relative), key);
    });
    return found;
}

bool names_filter_source(std::string_view name) {
    return name == ".gitattributes" || name == ".git";
}

void note_filter_source(const std::string& top, std::string_view relative, FilterSources& sources) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (name == ".gitattributes") {
        sources.attribute_files.push_back(base::child_path(top, relative));
    } else if (name == ".git") {
        sources.repositories.push_back(slash == std::string_view::npos
                                           ? top
                                           : base::child_path(top, relative.substr(0, slash)));
    }
}

namespace {

// The survey's walk: every directory but a repository's own files (each `.git` noted as a mark
// of its folder's repository) and the folder `except` (a path from the top, when not empty).
class SurveyedFolders final : public base::DirectoryFilter {
  public:
    SurveyedFolders(const std::string& top, FilterSources& sources, std::string_view except)
        : top_(top), sources_(sources), except_(except) {}

    bool enter(std::string_view name, std::string_view relative) override {
        if (name == ".git") {
            note_filter_source(top_, relative, sources_);
            return false;
        }
        return except_.empty() || relative != except_;
    }

  private:
    const std::string& top_;
    FilterSources& sources_;
    std::string_view except_;
};

}  // namespace

NamesSurvey survey_below(const std::string& top, base::Interrupt& interrupt) {
    NamesSurvey survey;
    SurveyedFolders folders(top, survey.sources, {});
    const SecretPaths secrets(top);
    SecretPaths::Walk walk(secrets);
    base::walk_top_down(top, folders, interrupt, [&](base::WalkedFile&& file) {
        survey.environment.note_below(top, file.relative, walk);
        if (names_filter_source(file.name()))
            note_filter_source(top, file.relative, survey.sources);
    });
    return survey;
}

void add_filter_sources_below(const std::string& top, base::Interrupt& interrupt,
                              FilterSources& sources, std::string_view except) {
    SurveyedFolders folders(top, sources, except);
    base::walk_top_down(top, folders, interrupt, [&](base::WalkedFile&& file) {
        if (names_filter_source(file.name())) note_filter_source(top, file.relative, sources);
    });
}

NameHolder holder_below(const std::string& top, std::string_view path) {
    NameHolder holder{top, std::string(path), false};
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = top + "/" + std::string(path.substr(0, slash));
        struct stat info {};
        if (::lstat((folder + "/.git").c_str(), &info) != 0 || !holds_repository(folder)) {
            continue;
        }
        holder = {std::move(folder), std::string(path.substr(slash + 1)), true};
    }
    return holder;
}

bool FilteredFiles::names_filter(const std::string& attribute_file) {
    const auto [found, added] = attribute_files_.try_emplace(attribute_file, false);
    if (added) found->second = attributes_file_names_filter(attribute_file);
    return found->second;
}

bool FilteredFiles::outer_sources_name_filter(const std::string& top) {
    Repository& repository = repositories_[top];
    if (!repository.outer_sources) {
        repository.outer_sources = outer_attribute_sources_name_filter(top, &repository.indexed);
    }
    return *repository.outer_sources;
}

bool FilteredFiles::may_hold_filtered(const std::string& top) {
    if (outer_sources_name_filter(top)) return true;
    Repository& repository = repositories_[top];
    if (!repository.indexed_sources) {
        bool names = false;
        for (const std::string& file : repository.indexed) names = names_filter(file) || names;
        repository.indexed_sources = names;
    }
    return *repository.indexed_sources;
}

bool FilteredFiles::way_names_filter(const std::string& top, const std::vector<std::string>& paths,
                                     std::vector<std::string>* files) {
    bool names = false;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        for (std::string& file : attribute_files_on_way(top, path)) {
            if (!seen.insert(file).second) continue;
            names = names_filter(file) || names;
            if (files != nullptr) files->push_back(std::move(file));
        }
    }
    return names;
}

void FilteredFiles::look_for_other_names(FilterAsker& git, const std::vector<FileKey>& wanted,
                                         std::map<std::string, Asking>& asking) {
    if (no_filter_named_) return;
    std::vector<FileKey> looking;
    for (const FileKey& key : wanted) {
        if (looked_files_.insert(key).second) looking.push_back(key);
    }
    if (looking.empty()) return;
    for (FoundName& found : git.names_of(looking)) {
        // A name in a folder no work tree holds is stored by no rule.
        if (!found.holder) continue;
        NameHolder& holder = *found.holder;
        const Repository& repository = repositories_[holder.top];
        if (repository.failed || repository.filtered.contains(holder.path)) {
            filtered_files_.insert(found.key);
            continue;
        }
        if (repository.kept.contains(holder.path)) continue;
        Asking& question = asking[holder.top];
        question.stranger = holder.stranger;
        question.others.emplace_back(holder.path, found.key);
        if (question.seen.insert(holder.path).second) question.paths.push_back(holder.path);
    }
}

void FilteredFiles::answer(FilterAsker& git, const std::string& top, const Asking& asking) {
    if (asking.paths.empty()) return;
    Repository& repository = repositories_[top];
    if (!asking.names) {
        for (const std::string& path : asking.paths) repository.kept.insert(path);
        return;
    }
    if (asking.stranger) {
        // Git would wait forever on opening one of the files it reads there: no answer.
        bool waits = waiting_repository_file(top).has_value();
        for (const std::string& file : asking.attribute_files) {
            waits = waits || waiting_rules_file(file);
        }
        if (waits) {
            repository.failed = true;
            return;
        }
    }
    std::string input;
    for (const std::string& path : asking.paths) {
        input.append(path);
        input.push_back('\0');
    }
    std::optional<std::string> output = git.check_attr(top, asking.stranger, input);
    if (!output) {
        // Without git's word any file may be one: none of the repository's is read.
        repository.failed = true;
        return;
    }
    const std::unordered_set<std::string_view> filtered = filtered_in_answer(*output);
    for (const std::string& path : asking.paths) {
        (filtered.contains(path) ? repository.filtered : repository.kept).insert(path);
    }
}

void FilteredFiles::ask(FilterAsker& git, const std::vector<Question>& questions,
                        const std::vector<FileKey>& wanted) {
    std::map<std::string, Asking> asking;
    for (const Question& question : questions) {
        const Repository& repository = repositories_[question.top];
        if (repository.failed) continue;
        Asking* paths = nullptr;
        for (const std::string& path : question.paths) {
            if (repository.kept.contains(path) || repository.filtered.contains(path)) continue;
            if (paths == nullptr) {
                paths = &asking[question.top];
                paths->stranger = question.stranger;
                paths->attribute_files.insert(paths->attribute_files.end(),
                                              question.attribute_files.begin(),
                                              question.attribute_files.end());
            }
            if (paths->seen.insert(path).second) paths->paths.push_back(path);
        }
    }
    for (auto& [top, paths] : asking) {
        for (const std::string& file : paths.attribute_files) {
            paths.names = names_filter(file) || paths.names;
        }
        if (!paths.names) paths.names = outer_sources_name_filter(top);
    }
    // The other names join the question of the repository that holds each.
    look_for_other_names(git, wanted, asking);
    for (auto& [top, paths] : asking) {
        if (paths.others.empty()) continue;
        std::vector<std::string> others;
        for (const auto& other : paths.others) others.push_back(other.first);
        std::vector<std::string> files;
        const bool names = way_names_filter(top, others, &files);
        paths.attribute_files.insert(paths.attribute_files.end(), files.begin(), files.end());
        if (!paths.names) paths.names = names || outer_sources_name_filter(top);
    }
    for (const auto& [top, paths] : asking) {
        answer(git, top, paths);
        const Repository& repository = repositories_[top];
        for (const auto& [path, key] : paths.others) {
            // Without git's word, a name there may be one a filter applies to.
            if (repository.failed || repository.filtered.contains(path)) {
                filtered_files_.insert(key);
            }
        }
    }
}

bool FilteredFiles::other_names_unknown(const struct stat& info) const {
    return info.st_nlink >= 2 && S_ISREG(info.st_mode) && !no_filter_named_ &&
           !looked_files_.contains({info.st_dev, info.st_ino});
}

bool FilteredFiles::may_name_filter(const FilterSources& sources) {
    if (no_filter_named_) return false;
    bool names = false;
    for (const std::string& file : sources.attribute_files) names = names || names_filter(file);
    for (const std::string& top : sources.repositories) names = names || may_hold_filtered(top);
    no_filter_named_ = !names;
    return names;
}

std::optional<bool> FilteredFiles::known(const std::string& top, std::string_view path) const {
    const auto found = repositories_.find(top);
    if (found == repositories_.end()) return std::nullopt;
    const Repository& repository = found->second;
    if (repository.failed || repository.filtered.contains(path)) return true;
    if (repository.kept.contains(path)) return false;
    return std::nullopt;
}

bool FilteredFiles::holds_filtered(const struct stat& info) const {
    return holds_filtered(FileKey{info.st_dev, info.st_ino});
}

bool FilteredFiles::holds_filtered(const FileKey& file) const {
    return !filtered_files_.empty() && filtered_files_.contains(file);
}

}  // namespace boundary
