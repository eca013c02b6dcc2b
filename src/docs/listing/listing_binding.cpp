#include "docs/listing/listing_binding.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/directory_walk.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/python_regex.hpp"
#include "boundary/chosen_files.hpp"
#include "boundary/environment_files.hpp"
#include "comments/harvester_binding.hpp"
#include "comments/languages.hpp"
#include "docs/listing/gitwildmatch_matcher.hpp"
#include "interop/ai_request.hpp"
#include "interop/settings_file.hpp"
#include "interop/text_files.hpp"

namespace listing_binding {

namespace {

using interop::decoded_text;
using interop::fs_text;
using interop::read_text;
using interop::release_gil;

// Keys made once: a listing builds many thousands of entries.
PyObject* key(const char* text) { return PyUnicode_InternFromString(text); }
PyObject* const kPath = key("path");
PyObject* const kComments = key("comments");
PyObject* const kDefinitions = key("definitions");

void set_item(const py::dict& dict, PyObject* name, const py::handle& value) {
    if (PyDict_SetItem(dict.ptr(), name, value.ptr()) != 0) throw py::error_already_set();
}

py::list text_list(const std::vector<std::string>& texts) {
    py::list list(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                        interop::from_utf8(texts[i]).release().ptr());
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// The `.gitignore` matcher

// A function's identity as the interpreter shows it: "module:qualified.name".
std::string function_identity(py::handle function) {
    py::object module = py::getattr(function, "__module__", py::none());
    py::object name = py::getattr(function, "__qualname__", py::none());
    if (!PyUnicode_Check(module.ptr()) || !PyUnicode_Check(name.ptr())) return {};
    return interop::utf8(module) + ":" + interop::utf8(name);
}

// The patterns `match_file` of a `pathspec.PathSpec` goes through, in their order, when the
// spec is one whose answers the native matcher can reproduce: the library's own class and
// matching, each pattern one of its regular-expression patterns. Anything else: nothing.
std::optional<std::vector<py::object>> plain_patterns(py::handle spec) {
    py::object path_spec = py::module_::import("pathspec").attr("PathSpec");
    if (py::type::handle_of(spec).ptr() != path_spec.ptr()) return std::nullopt;
    if (interop::instance_defines(spec, "match_file") ||
        interop::instance_defines(spec, "_match_file") ||
        function_identity(path_spec.attr("match_file")) !=
            "pathspec.pathspec:PathSpec.match_file") {
        return std::nullopt;
    }
    std::vector<py::object> patterns;
    py::object backend = py::getattr(spec, "_backend", py::none());
    if (!backend.is_none()) {
        // Newer releases match through a backend that keeps its own (index, pattern) list.
        py::handle backend_type = py::type::handle_of(backend);
        if (function_identity(backend_type) !=
                "pathspec._backends.simple.pathspec:SimplePsBackend" ||
            interop::instance_defines(backend, "match_file")) {
            return std::nullopt;
        }
        for (py::handle entry : backend.attr("_patterns"))
            patterns.emplace_back(entry[py::int_(1)]);
        if (py::bool_(backend.attr("_is_reversed"))) std::reverse(patterns.begin(), patterns.end());
    } else {
        if (function_identity(spec.attr("_match_file")) != "pathspec.util:check_match_file")
            return std::nullopt;
        for (py::handle pattern : spec.attr("patterns"))
            patterns.emplace_back(py::reinterpret_borrow<py::object>(pattern));
    }
    return patterns;
}

// The native form of a spec, or nothing when the interpreter must answer.
std::optional<listing::GitwildmatchMatcher> native_spec(py::handle spec) {
    std::optional<std::vector<py::object>> patterns = plain_patterns(spec);
    if (!patterns) return std::nullopt;
    const py::object unicode_flag = py::module_::import("re").attr("UNICODE");
    std::vector<listing::GitwildmatchPattern> translated;
    for (const py::object& pattern : *patterns) {
        py::object include = pattern.attr("include");
        if (include.is_none()) continue;  // a pattern that matches nothing
        if (!PyBool_Check(include.ptr())) return std::nullopt;
        if (function_identity(py::type::handle_of(pattern).attr("match_file")) !=
            "pathspec.pattern:RegexPattern.match_file") {
            return std::nullopt;
        }
        py::object regex = pattern.attr("regex");
        py::object expression = py::getattr(regex, "pattern", py::none());
        // Anchored at the start, so the library's `match` and `search` agree.
        if (!PyUnicode_Check(expression.ptr()) ||
            !py::object(regex.attr("flags")).equal(unicode_flag) ||
            !py::bool_(expression.attr("startswith")("^"))) {
            return std::nullopt;
        }
        translated.push_back({interop::utf8(expression), include.ptr() == Py_True});
    }
    try {
        return listing::GitwildmatchMatcher(translated);
    } catch (const base::UnsupportedExpression&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Suffixes

// The `SUPPORTED_EXTENSIONS` question. The table is read once per listing; when all its keys
// are plain ASCII texts the question is answered natively.
class SupportedSuffixes {
  public:
    explicit SupportedSuffixes(py::object table) : table_(std::move(table)) {
        for (py::handle suffix : table_) {
            if (!PyUnicode_CheckExact(suffix.ptr()) || !PyUnicode_IS_ASCII(suffix.ptr())) {
                all_ascii_ = false;
                continue;
            }
            keys_.insert(interop::utf8(suffix));
        }
    }

    bool native() const { return all_ascii_; }

    // The lower-cased suffix of a supported file name, or nothing. Needs the GIL unless native.
    std::optional<std::string> supported(std::string_view name) const {
        std::optional<std::string> suffix = comments::ascii_lowered_suffix(name);
        if (suffix && keys_.contains(*suffix)) return suffix;
        if (all_ascii_) return std::nullopt;
        py::object lowered = py::module_::import("pathlib")
                                 .attr("PurePath")(fs_text(name))
                                 .attr("suffix")
                                 .attr("lower")();
        const int found = PySequence_Contains(table_.ptr(), lowered.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 0) return std::nullopt;
        return suffix ? *suffix : std::string();  // a non-ASCII suffix has no definitions
    }

  private:
    py::object table_;
    std::unordered_set<std::string> keys_;
    bool all_ascii_ = true;
};

// ---------------------------------------------------------------------------------------------
// The listing

py::dict entry_with_path(std::string_view relative) {
    py::dict entry;
    set_item(entry, kPath, fs_text(relative));
    return entry;
}

// The comments as a listing shows them, from a record that an arbitrary harvester returned.
void add_host_comments(const py::dict& entry, const py::object& record) {
    if (record.is_none() || !py::bool_(record)) return;
    py::object found = record.attr("get")("comments");
    if (found.is_none() || !py::bool_(found)) return;
    py::list comments;
    for (py::handle comment : found[py::slice(0, 3, 1)]) {
        comments.append(comment[py::str("content")][py::slice(0, 100, 1)]);
    }
    set_item(entry, kComments, comments);
}

void add_texts(const py::dict& entry, PyObject* name, const std::vector<std::string>& texts) {
    if (!texts.empty()) set_item(entry, name, text_list(texts));
}

// The walk's own filter, then the `.gitignore`: a matched directory is never entered.
class IgnoredDirectoryPruning final : public base::DirectoryFilter {
  public:
    // `entered`, when given, gathers the directories let through.
    IgnoredDirectoryPruning(base::DirectoryFilter& inner, const IgnoreTest& ignore,
                            interop::PendingError& pending, std::vector<std::string>* entered)
        : inner_(inner), ignore_(ignore), pending_(pending), entered_(entered) {}

    bool enter(std::string_view name, std::string_view relative) override {
        if (!inner_.enter(name, relative)) return false;
        if (ignore_.matches_in_native_work(relative, pending_)) return false;
        if (entered_ != nullptr) entered_->emplace_back(relative);
        return true;
    }
    bool keep(std::string_view relative, const base::ListedNames& names) override {
        return inner_.keep(relative, names);
    }

  private:
    base::DirectoryFilter& inner_;
    const IgnoreTest& ignore_;
    interop::PendingError& pending_;
    std::vector<std::string>* entered_;
};

// The walk's filter, noting what tells where a filter may be named that the walk does not list
// as a file (each `.git` folder it meets), and the directories it leaves unentered: what another
// name of a listed file found there is stored by is looked at only when a listed file has one.
class FilterSourcesNoted final : public base::DirectoryFilter {
  public:
    FilterSourcesNoted(base::DirectoryFilter& inner, const std::string& root)
        : inner_(inner), root_(root) {}

    bool enter(std::string_view name, std::string_view relative) override {
        if (name == ".git") boundary::note_filter_source(root_, relative, sources_);
        if (inner_.enter(name, relative)) return true;
        if (name != ".git") unentered_.emplace_back(relative);
        return false;
    }
    bool keep(std::string_view relative, const base::ListedNames& names) override {
        if (inner_.keep(relative, names)) return true;
        unentered_.emplace_back(relative);
        return false;
    }

    const boundary::FilterSources& sources() const { return sources_; }
    const std::vector<std::string>& unentered() const { return unentered_; }

  private:
    base::DirectoryFilter& inner_;
    const std::string& root_;
    boundary::FilterSources sources_;
    std::vector<std::string> unentered_;
};

// Where a filter may be named below the top of the work tree that holds the start (the start
// outside one), for the other names of a listed file: what the listing's walk passed (`noted`,
// and the `.gitattributes` and `.git` files among `walked`), and what one more walk finds in the
// directories it did not enter and, from a start below the top, beside the start. Without the
// GIL.
boundary::FilterSources filter_sources_of(const std::string& root,
                                          const boundary::ProjectPlace& place,
                                          const FilterSourcesNoted& noted,
                                          const std::vector<base::WalkedFile>& walked,
                                          base::Interrupt& interrupt) {
    boundary::FilterSources sources = noted.sources();
    for (const base::WalkedFile& file : walked) {
        if (boundary::names_filter_source(file.name())) {
            boundary::note_filter_source(root, file.relative, sources);
        }
    }
    for (const std::string& folder : noted.unentered()) {
        // Never through a link: the listing follows none into a folder.
        const std::string path = base::child_path(root, folder);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            boundary::add_filter_sources_below(path, interrupt, sources);
        }
    }
    if (!place.prefix.empty()) {
        boundary::add_filter_sources_below(place.top, interrupt, sources, place.prefix);
    }
    return sources;
}

// `entries.sort(key=lambda entry: entry["path"])`.
void sort_by_path(py::list& entries) {
    py::dict options;
    options["key"] = py::module_::import("operator").attr("itemgetter")(py::handle(kPath));
    entries.attr("sort")(**options);
}

// What a listing may send of a walked file.
enum class Reach : std::uint8_t {
    open,      // its comments and definitions
    secret,    // its path alone: an environment file or a credential store, by its name or as
               // another name of one, or the settings file
    outside,   // nothing: a link takes it outside the project
    unlisted,  // nothing: it lies inside `.git`, or a link leads to a file the listing leaves out
               // (`.git`, an ignored file)
};

// Every walked file judged by its path from the top of the work tree and by what it is, but those
// `ignored` already leaves out, whose reach no one asks; the environment files among all of them
// are noted in `environment` (an ignored one may have a listed name). `link_targets` gets, for
// each walked link, the path below the project of the file it leads to, where it is read; every
// other file is read at its own path.
std::vector<Reach> reach_of(const std::string& root, const std::vector<base::WalkedFile>& walked,
                            const std::vector<std::optional<bool>>& ignored,
                            const boundary::ListingRules& rules,
                            boundary::EnvironmentFiles& environment,
                            std::unordered_map<std::size_t, std::string>& link_targets) {
    std::vector<Reach> reach(walked.size(), Reach::open);
    link_targets.clear();
    const boundary::SecretPaths secrets =
        rules.secrets ? *rules.secrets : boundary::secret_paths_of(rules.place);
    boundary::SecretPaths::Walk walk(secrets);
    for (const base::WalkedFile& file : walked) environment.note_below(root, file.relative, walk);
    const std::optional<std::string> real_root = base::resolved_path_or_none(root);
    // The settings file is known by its real path; a file of another name is it only when the
    // settings file has more than one name (a hard link), and only then is every file looked at.
    const std::optional<boundary::FileIdentity>& settings = rules.settings_file;
    // Whether a file that is no link may be it: it lies in the project, or has another name.
    const bool settings_here =
        settings && real_root &&
        (settings->links > 1 || base::lies_within(settings->real_path, *real_root));
    const auto is_settings = [&](const std::string& real_path, const std::string& path) {
        if (!settings) return false;
        if (real_path == settings->real_path) return true;
        struct stat info {};
        return settings->links > 1 && ::stat(path.c_str(), &info) == 0 && settings->is(info);
    };
    // Whether a store that the home folder's paths lead to may lie in the project at all.
    const bool stores_here = real_root && rules.known.stores.may_lie_below(*real_root);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const base::WalkedFile& file = walked[i];
        if (ignored[i].value_or(false)) continue;
        if (rules.in_git_folder(file.relative)) {
            reach[i] = Reach::unlisted;
            continue;
        }
        const std::string path = base::child_path(root, file.relative);
        std::optional<std::string> real;  // where the file really lies
        if (!file.known_regular) {
            // A link (or what the listing could not tell): it must stay inside the project. A
            // broken link reads nothing and stays listed.
            bool inside = false;
            try {
                real = base::resolved_path(path);
                inside = !real || (real_root && base::lies_within(*real, *real_root));
            } catch (const base::OsError&) {
            }
            if (!inside) {
                reach[i] = Reach::outside;
                continue;
            }
            // Inside, it leads only where the listing itself goes, as the reading of chosen
            // files does.
            if (real && boundary::link_target_refusal(*real, *real_root, rules) !=
                            boundary::ChosenFile::Verdict::read) {
                reach[i] = Reach::unlisted;
                continue;
            }
            // A link to an environment file is another name of one.
            if (real) {
                std::optional<std::string> within = base::relative_path(*real, *real_root);
                if (within &&
                    (rules.environment_path(*within) || rules.settings_file_path(*within))) {
                    reach[i] = Reach::secret;
                    continue;
                }
                // Read where it leads now, never through the link again.
                if (within) link_targets[i] = std::move(*within);
            }
        } else if (settings_here || stores_here) {
            real = base::child_path(*real_root, file.relative);
        }
        if ((rules.secrets ? rules.secret_path(file.relative, &walk) != boundary::SecretKind::none
                           : rules.environment_path(file.relative)) ||
            rules.settings_file_path(file.relative) || environment.holds(path) ||
            (real && is_settings(*real, path)) ||
            (real && stores_here && rules.known.stores.holds_path(*real))) {
            reach[i] = Reach::secret;
        }
    }
    return reach;
}

// Asks, before any file is read, which of the files the listing may show git stores through a
// filter by their own names: those are shown by their path alone. A link is judged by the file it
// leads to too. (Another name of such a file is told once the file's status is in hand.) Gives
// what is known of each walked file (none for one that is not asked about).
std::vector<std::optional<bool>> ask_listed_filters(
    interop::FilteredFilesAnswer& filters, const std::vector<base::WalkedFile>& walked,
    const std::vector<Reach>& reach, const std::vector<std::optional<bool>>& ignored,
    const std::unordered_map<std::size_t, std::string>& link_targets) {
    std::vector<std::string_view> listed;
    std::vector<std::size_t> listed_at(walked.size(), walked.size());  // in `listed`
    std::vector<std::string_view> attribute_files;
    bool repositories_known = true;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        if (walked[i].name() == ".gitattributes") attribute_files.push_back(walked[i].relative);
        if (reach[i] != Reach::open || (ignored[i] && *ignored[i])) continue;
        // Only the host's matcher can tell: git's answer may still have to be asked.
        if (!ignored[i]) repositories_known = false;
        listed_at[i] = listed.size();
        listed.push_back(walked[i].relative);
        const auto target = link_targets.find(i);
        if (target != link_targets.end()) listed.push_back(target->second);
    }
    const std::vector<std::optional<bool>> answers =
        filters.ask_listed(listed, attribute_files, repositories_known);
    std::vector<std::optional<bool>> known(walked.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
        if (listed_at[i] >= answers.size()) continue;
        const std::optional<bool>& own = answers[listed_at[i]];
        if (!link_targets.contains(i)) {
            known[i] = own;
        } else if (const std::optional<bool>& target = answers[listed_at[i] + 1]; own && target) {
            known[i] = *own || *target;
        }
    }
    return known;
}

// With the GIL: whether the listing shows the file by its path alone, as git stores it through a
// filter by its own name (`known`, when the listing's question told).
bool filtered_listed(interop::FilteredFilesAnswer& filters, const base::WalkedFile& file,
                     const std::string* link_target, const std::optional<bool>& known) {
    if (known) return *known;
    return filters.answer(file.relative) ||
           (link_target != nullptr && filters.answer(*link_target));
}

// Inside native work (without the GIL): `ask` with the GIL taken back; an error is kept in
// `pending` and ends the work.
template <typename Ask>
bool asked_in_native_work(interop::PendingError& pending, const Ask& ask) {
    py::gil_scoped_acquire gil;
    try {
        return ask();
    } catch (py::error_already_set& error) {
        pending.keep(std::move(error));
        throw base::Cancelled{};
    }
}

// Inside native work (without the GIL): whether git stores `relative`, whose file has the status
// `info`, through a filter under that name or another, asked with the GIL taken back when the
// answer does not know (`sources` as `interop::FilteredFilesAnswer::answer` takes them).
bool filtered_in_native_work(interop::FilteredFilesAnswer& filters, std::string_view relative,
                             const struct stat& info, const boundary::FilterSources* sources,
                             interop::PendingError& pending) {
    if (std::optional<bool> known = filters.known(relative);
        known && (*known || !filters.other_names_unknown(info))) {
        return *known || filters.holds_filtered(info);
    }
    return asked_in_native_work(pending, [&] { return filters.answer(relative, &info, sources); });
}

// Inside native work (without the GIL): whether the opened file whose status is `opened` is one
// stored through a filter under another of its names, looked for with the GIL taken back when it
// has some not looked for yet.
bool opened_filtered_in_native_work(interop::FilteredFilesAnswer& filters,
                                    const struct stat& opened,
                                    const boundary::FilterSources* sources,
                                    interop::PendingError& pending) {
    if (filters.holds_filtered(opened)) return true;
    if (!filters.other_names_unknown(opened)) return false;
    return asked_in_native_work(pending, [&] {
        filters.ask_other_names({{opened.st_dev, opened.st_ino}}, sources);
        return filters.holds_filtered(opened);
    });
}

}  // namespace

boundary::ListingRules listing_rules(const std::string& root, base::DirectoryFilter& directories,
                                     std::function<bool(std::string_view)> ignored,
                                     bool ignored_directories_pruned, const IgnoreTest* walked,
                                     Judged judged) {
    const bool files = judged == Judged::files;
    boundary::ListingRules rules{
        .directories = directories,
        .ignored = std::move(ignored),
        .ignored_directories_pruned = ignored_directories_pruned,
        .place = files ? boundary::start_place(root) : boundary::start_place_in_work_tree(root)};
    if (files) {
        rules.settings_file = boundary::FileIdentity::of(interop::settings_file());
        rules.secrets = boundary::secret_paths_of(rules.place);
    }
    if (walked != nullptr) {
        rules.listed_directory = [walked](std::string_view relative, bool holds_git) {
            walked->note_walked_directory(relative, holds_git);
        };
    }
    return rules;
}

// ---------------------------------------------------------------------------------------------
// What git ignores

IgnoreTest::IgnoreTest(py::object spec, std::shared_ptr<GitIgnoredAnswer> git, bool reading)
    : spec_(std::move(spec)), git_(std::move(git)), reading_(reading) {
    if (!spec_.is_none()) native_ = native_spec(spec_);
}

IgnoreTest listing_ignore_test(py::handle owner, py::handle current_dir) {
    py::object spec = owner.attr("gitignore_spec");
    GitIgnoredCache* request = ListingRequest::of(owner);
    std::shared_ptr<GitIgnoredAnswer> git =
        request
            ? request->below(current_dir)
            : std::make_shared<GitIgnoredAnswer>(py::reinterpret_borrow<py::object>(current_dir));
    IgnoreTest test(std::move(spec), git);
    git->ask_whole_directory();
    return test;
}

namespace {

// The answers a reading of the owner's files shares: its request's, else the style's own.
GitIgnoredCache& reading_answers(py::handle owner, const ListingStyle& style) {
    GitIgnoredCache* request = ListingRequest::of(owner);
    return request ? *request : *style.git_ignored;
}

// The test of a reading: git answers about the paths it looks at, or from the whole directory
// when the request has asked for that already.
IgnoreTest reading_ignore_test(py::handle owner, py::handle current_dir,
                               const ListingStyle& style) {
    py::object spec = owner.attr("gitignore_spec");
    return IgnoreTest(std::move(spec), reading_answers(owner, style).below(current_dir),
                      /*reading=*/true);
}

// `rules` with what the assistant knows to be secret: found once per request, else once for the
// listing or the reading of the files one call chose (the style lives as long as the call).
boundary::ListingRules with_known_secrets(boundary::ListingRules rules, py::handle owner,
                                          const ListingStyle& style) {
    GitIgnoredCache* request = ListingRequest::of(owner);
    rules.known = request ? request->secrets() : style.git_ignored->secrets();
    return rules;
}

}  // namespace

void expect_chosen_files(py::handle owner, py::handle chosen, const ListingStyle& style) {
    py::object current_dir;
    std::string root;
    try {
        current_dir = owner.attr("current_dir");
        root = interop::fs_bytes(current_dir);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        return;
    }
    std::vector<std::string> relatives;
    // Our own tuple: joining runs the path type's Python code.
    for (py::handle element : py::tuple(py::reinterpret_borrow<py::object>(chosen))) {
        // Only a plain text: anything else may run code of its own when joined.
        if (!PyUnicode_CheckExact(element.ptr())) continue;
        try {
            const std::string requested =
                interop::fs_bytes(current_dir / py::reinterpret_borrow<py::object>(element));
            if (base::has_nul_byte(requested)) continue;
            if (std::optional<std::string> relative = base::relative_path(requested, root)) {
                relatives.push_back(std::move(*relative));
            }
        } catch (py::error_already_set& error) {
            if (!interop::is_ordinary(error)) throw;
        }
    }
    if (relatives.empty()) return;
    const std::shared_ptr<GitIgnoredAnswer> answer =
        reading_answers(owner, style).below(current_dir);
    answer->ask_about(relatives);
    // Whether git stores them through a filter matters only for files that are there to read: a
    // name the service made up costs no question; nor does a file the gate refuses before it
    // asks (ignored, an environment file), so the question waits for the gate's first one.
    // The other names of a file with more than one are looked for with that question.
    std::vector<std::string> present;
    std::vector<boundary::FileKey> linked;
    for (const std::string& relative : relatives) {
        struct stat info {};
        if (::lstat(base::child_path(root, relative).c_str(), &info) == 0) {
            present.push_back(relative);
            if (S_ISREG(info.st_mode) && info.st_nlink >= 2) {
                linked.push_back({info.st_dev, info.st_ino});
            }
        }
    }
    answer->filters().expect(std::move(present), std::move(linked));
}

namespace {

// The signal `number` as the interpreter names it ("9 (SIGKILL)"), or the number alone.
py::object signal_text(int number) {
    try {
        py::object name = py::module_::import("signal").attr("Signals")(number).attr("name");
        return py::str("{} ({})").format(number, name);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        return py::str(py::int_(number));
    }
}

// Why nothing in a repository is listed or read, in the user's language: for the listing's line
// of its own (`listed`), which names the repository from the start, or for a chosen file in it.
// Git's own line is shown made printable; paths as every other line shows them.
py::object git_refusal_text(const interop::ModuleGlobals* module, const boundary::Refusal& refusal,
                            bool listed) {
    py::object t = module != nullptr ? module->get("t") : interop::import_from("lingo", "t");
    const auto path = [](const std::string& bytes) { return interop::printable(fs_text(bytes)); };
    using Why = boundary::Refusal::Why;
    py::object repository = path(refusal.repository);
    switch (refusal.why) {
        case Why::git_said: {
            py::object said =
                interop::printable(py::bytes(refusal.detail).attr("decode")("utf-8", "replace"));
            return listed ? t("git_refused_repository", repository, said)
                          : t("refused_git_repository", said);
        }
        case Why::silent:
            return listed ? t("git_silent_repository", repository, refusal.code)
                          : t("refused_git_silent", refusal.code);
        case Why::signalled: {
            py::object signal = signal_text(refusal.code);
            return listed ? t("git_signalled_repository", repository, signal)
                          : t("refused_git_signalled", signal);
        }
        case Why::not_found:
            return listed ? t("git_not_found_repository", repository) : t("refused_git_not_found");
        case Why::not_started: {
            // As the interpreter words an OSError of a program it could not start.
            py::object reason =
                py::str("[Errno {}] {}")
                    .format(refusal.code, interop::from_utf8(std::strerror(refusal.code)));
            return listed ? t("git_not_started_repository", repository, reason)
                          : t("refused_git_not_started", reason);
        }
        case Why::unanswered:
            return listed ? t("git_unanswered_repository", repository)
                          : t("refused_git_unanswered");
        case Why::not_regular:
            return listed ? t("git_not_asked_repository", repository, path(refusal.detail))
                          : t("refused_git_not_asked", path(refusal.detail));
        case Why::late: {
            const double seconds =
                static_cast<double>(interop::stranger_git_deadline().count()) / 1000.0;
            py::object shown = py::str("{:g}").format(seconds);
            return listed ? t("git_late_repository", repository, shown)
                          : t("refused_git_late", shown);
        }
        case Why::too_much:
            return listed ? t("git_overflowing_repository", repository)
                          : t("refused_git_overflowing");
    }
    return py::none();
}

}  // namespace

void IgnoreTest::tell_refusals(const interop::ModuleGlobals* module) const {
    for (const boundary::Refusal& refusal : git_->untold_refusals()) {
        interop::print(git_refusal_text(module, refusal, /*listed=*/true));
    }
}

bool IgnoreTest::host_answer(std::string_view relative) const {
    if (!spec_.is_none() && py::bool_(spec_.attr("match_file")(fs_text(relative))).cast<bool>()) {
        return true;
    }
    return git_->answer(relative, reading_);
}

bool IgnoreTest::matches_in_native_work(std::string_view relative,
                                        interop::PendingError& pending) const {
    if (std::optional<bool> answer = native_answer(relative)) return *answer;
    py::gil_scoped_acquire gil;
    try {
        return host_answer(relative);
    } catch (py::error_already_set& error) {
        pending.keep(std::move(error));
        throw base::Cancelled{};
    }
}

void bind_listing_names(py::module_& module) {
    module.attr("os") = py::module_::import("os");
    module.attr("json") = py::module_::import("json");
    module.attr("Path") = py::module_::import("pathlib").attr("Path");
    module.attr("pathspec") = py::module_::import("pathspec");
    module.attr("t") = interop::import_from("lingo", "t");
    module.attr("get_language") = interop::import_from("lingo", "get_language");
    module.attr("create_chat_link") = interop::import_from("chat_link", "create_chat_link");
    module.attr("loading_context") = interop::import_from("spinner_kit", "loading_context");
    module.attr("RemarkHarvester") = interop::import_from("remark_harvester", "RemarkHarvester");
}

void set_up_listing_owner(py::handle owner, const interop::ModuleGlobals& module) {
    owner.attr("current_dir") = module.get("Path").attr("cwd")();
    owner.attr("gitignore_spec") = owner.attr("_load_gitignore")();
    owner.attr("remark_harvester") = module.get("RemarkHarvester")();
}

py::object load_owner_gitignore(py::handle owner, const interop::ModuleGlobals& module) {
    return load_gitignore(owner.attr("current_dir"), module.get("pathspec"),
                          [&](const py::error_already_set& error) {
                              interop::print(module.message("query_booster_gitignore_load_error",
                                                            interop::printable(error.value())));
                          });
}

py::list file_definitions(py::handle file_path, const listing::DefinitionRules& rules) {
    // The suffix comes first and outside the handler: a value without one is the caller's error.
    py::object suffix = file_path.attr("suffix").attr("lower")();
    try {
        std::string path = interop::fs_bytes(file_path);
        std::string lowered = interop::table_key(suffix);
        std::vector<std::string> found = release_gil([&](base::Interrupt& interrupt) {
            return listing::definitions_in_file(path, lowered, rules, interrupt);
        });
        return text_list(found);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        return py::list();
    }
}

namespace detail {

py::object compile_gitignore(py::handle gitignore_path, py::handle pathspec) {
    py::str text = read_text(gitignore_path);
    py::list patterns;
    for (py::handle line : text.attr("splitlines")()) {
        py::object stripped = line.attr("strip")();
        if (py::bool_(stripped) && !py::bool_(stripped.attr("startswith")("#")))
            patterns.append(line);
    }
    return pathspec.attr("PathSpec").attr("from_lines")("gitwildmatch", patterns);
}

}  // namespace detail

py::list file_entries(py::handle owner, py::handle harvester_class, const ListingStyle& style) {
    py::object current_dir = owner.attr("current_dir");
    const IgnoreTest ignore = listing_ignore_test(owner, current_dir);
    py::object harvester = owner.attr("remark_harvester");
    const SupportedSuffixes suffixes(harvester_class.attr("SUPPORTED_EXTENSIONS"));
    const std::string root = interop::fs_bytes(current_dir);
    const std::string working_directory = interop::working_directory();
    std::optional<comments::Harvester> native_harvester =
        comments_binding::native_harvester(harvester);
    const bool native_definitions = style.genuine.is_own(owner, style.definitions_method);

    interop::PendingError pending;
    const std::function<bool(std::string_view)> ignored_test = [&](std::string_view path) {
        return ignore.matches_in_native_work(path, pending);
    };
    const boundary::ListingRules rules =
        with_known_secrets(listing_rules(root, style.directories, ignored_test,
                                         style.prune_ignored_directories, &ignore),
                           owner, style);
    // The walk enters what the gate on chosen files lets through: one rule for both.
    boundary::EnteredDirectories entered(rules);
    // Within a request, a reading of a file listed here, or of a folder the walk entered (an
    // empty one holds no listed file), asks git nothing more.
    const bool in_request = ListingRequest::of(owner) != nullptr;
    std::vector<std::string> entered_folders;
    IgnoredDirectoryPruning pruning(entered, ignore, pending,
                                    in_request ? &entered_folders : nullptr);
    FilterSourcesNoted directories(style.prune_ignored_directories
                                       ? static_cast<base::DirectoryFilter&>(pruning)
                                       : static_cast<base::DirectoryFilter&>(entered),
                                   root);
    std::vector<base::WalkedFile> walked;
    std::vector<Reach> reach;
    std::unordered_map<std::size_t, std::string> link_targets;
    boundary::EnvironmentFiles environment;
    // The previews are read beneath the project directory with no link followed on the way: a
    // walked file or folder swapped for a link since the walk is not followed out of it.
    const base::FileDescriptor listing_root(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto link_target = [&](std::size_t i) -> const std::string* {
        const auto target = link_targets.find(i);
        return target != link_targets.end() ? &target->second : nullptr;
    };
    const auto listed_source = [&](std::size_t i, std::string suffix) {
        const base::WalkedFile& file = walked[i];
        const std::string* target = link_target(i);
        return listing::ListedSource{base::child_path(root, file.relative), std::move(suffix),
                                     file.known_regular, listing_root.get(),
                                     target != nullptr ? *target : file.relative};
    };
    // The previews are taken from the file that is opened: another name of an environment file,
    // or the settings file, put in a listed file's place since it was judged is not read.
    const interop::FilteredFilesAnswer& filters_found = ignore.filters();
    // An opened file with other names not looked for yet is read, and noted (on several threads
    // at once): its other names are looked for once the files are read, and what was read of it
    // is dropped when one of them holds what a filter hides. Nothing read goes anywhere before.
    std::mutex unlooked_mutex;
    std::vector<boundary::FileKey> unlooked;
    const auto refused_as_secret = [&](const struct stat& opened) {
        return (rules.settings_file && rules.settings_file->is(opened)) ||
               rules.known.stores.holds(opened) || environment.holds(opened) ||
               filters_found.holds_filtered(opened);
    };
    const base::OpenedFileRefusal refused = [&](const struct stat& opened) {
        if (refused_as_secret(opened)) return true;
        if (filters_found.other_names_unknown(opened)) {
            const std::lock_guard<std::mutex> lock(unlooked_mutex);
            unlooked.push_back({opened.st_dev, opened.st_ino});
        }
        return false;
    };
    // A reading again after such a file was found: a file with other names still not looked for
    // (one put in place since) is refused as well.
    const base::OpenedFileRefusal read_again = [&](const struct stat& opened) {
        return refused_as_secret(opened) || filters_found.other_names_unknown(opened);
    };
    // The other names of the files noted so, looked for with the GIL, and git asked about them:
    // true when one of those files holds what a filter hides.
    std::optional<boundary::FilterSources> filter_sources;  // found when first needed
    const auto other_names_looked_for = [&](const std::vector<boundary::FileKey>& files) {
        if (!filter_sources) {
            filter_sources = release_gil(pending, [&](base::Interrupt& interrupt) {
                return filter_sources_of(root, rules.place, directories, walked, interrupt);
            });
        }
        ignore.filters().ask_other_names(files, &*filter_sources);
        return std::ranges::any_of(files, [&](const boundary::FileKey& file) {
            return filters_found.holds_filtered(file);
        });
    };
    const auto look_for_other_names = [&] {
        return other_names_looked_for(std::exchange(unlooked, {}));
    };
    // A file whose text holds a key the assistant holds is listed by its path alone.
    const listing::TextRefusal key_held = [&](std::string_view text) {
        return rules.known.keys.held_in(text);
    };
    const listing::TextRefusal* const withheld_text =
        rules.known.keys.empty() ? nullptr : &key_held;
    // Listing, the look at links and environment files, and the native `.gitignore` answers
    // need no Python object.
    std::vector<std::optional<bool>> ignored =
        release_gil(pending, [&](base::Interrupt& interrupt) {
            // Nothing inside `.git` is listed: a start there walks nothing.
            if (!rules.in_git_folder({})) {
                base::walk_top_down(root, directories, interrupt, [&](base::WalkedFile&& file) {
                    walked.push_back(std::move(file));
                });
            }
            std::vector<std::optional<bool>> answers;
            answers.reserve(walked.size());
            for (const base::WalkedFile& file : walked) {
                answers.push_back(ignore.native_answer(file.relative));
            }
            reach = reach_of(root, walked, answers, rules, environment, link_targets);
            return answers;
        });
    // Everything is native: the interpreter answers only what the matcher could not.
    const bool all_native = native_harvester && native_definitions && suffixes.native();
    interop::FilteredFilesAnswer& filters = ignore.filters();
    const std::size_t failures = ignore.failures();
    const std::vector<std::optional<bool>> filtered =
        ask_listed_filters(filters, walked, reach, ignored, link_targets);
    if (ignore.failures() != failures) {
        // A found repository's git did not answer the filter question: nothing in it is listed.
        for (std::size_t i = 0; i < walked.size(); ++i) {
            if (ignored[i] && !*ignored[i] && ignore.refusal_of(walked[i].relative)) {
                ignored[i] = true;
            }
        }
    }
    // A found repository whose git then fails to answer about the other names of an opened file
    // is left out as well: nothing in it is listed.
    const std::size_t answered_failures = ignore.failures();
    const auto unanswered = [&](std::size_t i) {
        return ignore.failures() != answered_failures && ignore.refusal_of(walked[i].relative);
    };
    for (const std::string& folder : entered_folders) ignore.note_listed(folder);
    // Left out: a file ignored, or one that a link takes outside the project or to a file the
    // listing leaves out.
    auto left_out = [&](std::size_t i) {
        if (reach[i] == Reach::outside || reach[i] == Reach::unlisted) return true;
        const bool ignored_file = ignored[i] ? *ignored[i] : ignore.host_answer(walked[i].relative);
        if (!ignored_file && in_request) ignore.note_listed(walked[i].relative);
        return ignored_file;
    };

    py::list entries;
    if (all_native) {
        std::vector<py::object> listed(walked.size());  // null for a file the matcher left out
        std::vector<listing::ListedSource> sources;
        std::vector<std::size_t> source_of;  // the walked file of each source
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const base::WalkedFile& file = walked[i];
            if (left_out(i)) continue;
            listed[i] = entry_with_path(file.relative);
            if (reach[i] == Reach::secret ||
                filtered_listed(filters, file, link_target(i), filtered[i])) {
                continue;
            }
            if (std::optional<std::string> suffix = suffixes.supported(file.name())) {
                sources.push_back(listed_source(i, std::move(*suffix)));
                source_of.push_back(i);
            }
        }
        std::vector<listing::FileDetails> details(sources.size());
        release_gil(pending, [&](base::Interrupt& interrupt) {
            listing::source_details(
                sources, *native_harvester, working_directory, style.definitions, interrupt,
                [&](std::size_t i, listing::FileDetails&& found) { details[i] = std::move(found); },
                &refused, withheld_text);
        });
        if (!unlooked.empty() && look_for_other_names()) {
            // A file read holds what a filter hides under another name: which of the sources it
            // was is told by reading them all again, refusing it.
            release_gil(pending, [&](base::Interrupt& interrupt) {
                listing::source_details(
                    sources, *native_harvester, working_directory, style.definitions, interrupt,
                    [&](std::size_t i, listing::FileDetails&& found) {
                        details[i] = std::move(found);
                    },
                    &read_again, withheld_text);
            });
        }
        for (std::size_t s = 0; s < sources.size(); ++s) {
            const py::dict entry = py::reinterpret_borrow<py::dict>(listed[source_of[s]]);
            add_texts(entry, kComments, details[s].comments);
            add_texts(entry, kDefinitions, details[s].definitions);
        }
        for (std::size_t i = 0; i < walked.size(); ++i) {
            if (listed[i].ptr() != nullptr && !unanswered(i)) entries.append(listed[i]);
        }
        ignore.tell_refusals(style.module);
        if (style.sorted_by_path) sort_by_path(entries);
        return entries;
    }

    // A replaced harvester or extraction sees each file in turn, in the walk's order: its
    // comments, then its definitions.
    py::object definitions_method = owner.attr(style.definitions_method);
    std::vector<std::pair<std::size_t, py::dict>> shown;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const base::WalkedFile& file = walked[i];
        if (left_out(i)) continue;
        py::dict entry = entry_with_path(file.relative);
        std::optional<std::string> suffix;
        if (reach[i] != Reach::secret &&
            !filtered_listed(filters, file, link_target(i), filtered[i])) {
            suffix = suffixes.supported(file.name());
        }
        // The host's methods read the file by its path: another name of a filtered file is told
        // from its status first.
        if (suffix && (!native_harvester || !native_definitions)) {
            struct stat info {};
            if (::stat(base::child_path(root, file.relative).c_str(), &info) == 0) {
                if (filters.other_names_unknown(info)) {
                    other_names_looked_for({{info.st_dev, info.st_ino}});
                }
                if (filters.holds_filtered(info)) suffix.reset();
            }
        }
        if (suffix) {
            const listing::ListedSource source = listed_source(i, *suffix);
            py::object full_path_object = current_dir / fs_text(file.relative);
            // What is native comes from one read of the file; the host's methods read for
            // themselves.
            listing::FileDetails details;
            if (native_harvester || native_definitions) {
                const auto read = [&](const base::OpenedFileRefusal& refusal) {
                    return release_gil(pending, [&](base::Interrupt& interrupt) {
                        return listing::file_details(
                            source, native_harvester ? &*native_harvester : nullptr,
                            working_directory, native_definitions ? &style.definitions : nullptr,
                            interrupt, &refusal, withheld_text);
                    });
                };
                details = read(refused);
                // What was noted is this file: dropped when it holds what a filter hides.
                if (!unlooked.empty() && look_for_other_names()) details = {};
            }
            if (native_harvester) {
                add_texts(entry, kComments, details.comments);
            } else {
                add_host_comments(entry,
                                  harvester.attr("extract_comments_from_file")(full_path_object));
            }
            if (native_definitions) {
                add_texts(entry, kDefinitions, details.definitions);
            } else {
                py::object found = definitions_method(full_path_object);
                if (py::bool_(found)) set_item(entry, kDefinitions, found);
            }
        }
        shown.emplace_back(i, std::move(entry));
    }
    for (const auto& [i, entry] : shown) {
        if (!unanswered(i)) entries.append(entry);
    }
    ignore.tell_refusals(style.module);
    if (style.sorted_by_path) sort_by_path(entries);
    return entries;
}

py::str file_list_text(py::handle file_list) {
    static const py::str kDefinitionsLine("\n  Definitions: ");
    static const py::str kCommentsLine("\n  Comments: ");
    py::list blocks;
    for (py::handle entry : file_list) {
        // A name is written escaped: a line feed in it would add a line of its own.
        py::object block = py::str("- ") + interop::sent_name(entry[py::str("path")]);
        py::object definitions = entry.attr("get")("definitions");
        if (!definitions.is_none() && py::bool_(definitions)) {
            block = block + kDefinitionsLine +
                    py::str(", ").attr("join")(definitions[py::slice(0, 5, 1)]);
        }
        py::object comments = entry.attr("get")("comments");
        if (!comments.is_none() && py::bool_(comments)) {
            block =
                block + kCommentsLine + py::str("; ").attr("join")(comments[py::slice(0, 2, 1)]);
        }
        blocks.append(block);
    }
    return py::str("\n").attr("join")(blocks);
}

void print_unsent_file(const interop::ModuleGlobals& module, py::handle element,
                       const py::object& reason) {
    interop::print(module.message("doc_gen_read_file_failed", interop::printable(element),
                                  interop::printable(reason)));
}

ChosenText read_chosen_file(py::handle owner, py::handle element, const ListingStyle& style) {
    py::object current_dir = owner.attr("current_dir");
    py::object joined = current_dir / py::reinterpret_borrow<py::object>(element);
    const std::string requested = interop::fs_bytes(joined);
    // A NUL byte, which the interpreter's path tests refuse on every version.
    if (base::has_nul_byte(requested)) interop::raise(PyExc_ValueError, "embedded null byte");
    const std::string root = interop::fs_bytes(current_dir);
    std::optional<std::string> relative = base::relative_path(requested, root);
    if (!relative) {
        return {ChosenText::Kind::refused, py::str("the path lies outside the project directory")};
    }
    const IgnoreTest ignore = reading_ignore_test(owner, current_dir, style);
    interop::PendingError pending;
    const std::function<bool(std::string_view)> ignored = [&](std::string_view path) {
        return ignore.matches_in_native_work(path, pending);
    };
    boundary::ListingRules rules = with_known_secrets(
        listing_rules(root, style.directories, ignored, style.prune_ignored_directories), owner,
        style);
    interop::FilteredFilesAnswer& filters = ignore.filters();
    rules.filtered = [&](std::string_view path, const struct stat& file,
                         const boundary::FilterSources* sources) {
        return filtered_in_native_work(filters, path, file, sources, pending);
    };
    rules.filtered_file = [&](const struct stat& opened, const boundary::FilterSources* sources) {
        return opened_filtered_in_native_work(filters, opened, sources, pending);
    };
    base::ReadBuffer buffer;
    const boundary::ChosenFile file = release_gil(pending, [&](base::Interrupt& interrupt) {
        return boundary::read_chosen_file(root, *relative, rules, buffer, interrupt);
    });
    using Verdict = boundary::ChosenFile::Verdict;
    const auto refused = [](const char* reason) {
        return ChosenText{ChosenText::Kind::refused, py::str(reason)};
    };
    const auto failed = [](const py::object& reason) {
        return ChosenText{ChosenText::Kind::failed, reason};
    };
    // A secret's reason names the rule that keeps it, in the user's language.
    const auto withheld = [&](const char* key) {
        py::object t =
            style.module != nullptr ? style.module->get("t") : interop::import_from("lingo", "t");
        ChosenText text = failed(t(key));
        text.secret = true;
        return text;
    };
    // A file of a repository git could not answer for is named with why, as a secret's rule is:
    // every reading tells it in the user's language, on screen and in the request.
    const auto unanswered = [&](const boundary::Refusal& refusal) {
        ChosenText text = failed(git_refusal_text(style.module, refusal, /*listed=*/false));
        text.secret = true;
        return text;
    };
    switch (file.verdict) {
        case Verdict::absent:
            return {ChosenText::Kind::skipped, py::none()};
        case Verdict::outside:
            return refused("the path lies outside the project directory");
        case Verdict::skipped_folder:
            return refused("the path lies in a folder that the project listing leaves out");
        case Verdict::ignored:
            if (std::optional<boundary::Refusal> refusal = ignore.refusal_of(*relative)) {
                return unanswered(*refusal);
            }
            return refused("the path is ignored by .gitignore");
        case Verdict::environment:
            return withheld("refused_environment_file");
        case Verdict::credential_store:
            return withheld("refused_credential_store");
        case Verdict::home_entry:
            return withheld("refused_home_entry");
        case Verdict::settings_file:
            return withheld("refused_settings_file");
        case Verdict::key_holder:
            return withheld("refused_key_holder");
        case Verdict::environment_link:
            return withheld("refused_environment_link");
        case Verdict::filtered:
            // Git could not answer whether a filter applies: that is why, not the filter rule.
            if (std::optional<boundary::Refusal> refusal = ignore.refusal_of(*relative)) {
                return unanswered(*refusal);
            }
            return withheld("refused_filtered_file");
        case Verdict::too_large:
            return failed(py::str("the file is too large to send (over {} MiB)")
                              .format(boundary::kMaxChosenFileBytes >> 20));
        case Verdict::inaccessible:
            // The existence test is no read: its own failure reaches the caller.
            interop::raise_os_error(file.error, py::module_::import("os").attr("fspath")(joined));
        case Verdict::failed:
        case Verdict::read:
            break;
    }
    try {
        if (file.verdict == Verdict::failed) {
            interop::raise_os_error(file.error, py::module_::import("os").attr("fspath")(joined));
        }
        return {ChosenText::Kind::text, decoded_text(file.bytes)};
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        return failed(py::str(error.value()));
    }
}

}  // namespace listing_binding
