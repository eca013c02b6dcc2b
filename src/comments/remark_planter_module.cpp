/*
 * Writes single-line comments from a JSON store of records back into source files as trailing
 * comments, and drives that run from an interactive console flow. `RemarkPlanter` exposes small
 * helpers (comment prefix, line-number parsing, single-comment injection), a store loader, and
 * `inject_comments`, which filters each record's file before doing anything else. A file that is
 * not in the project, is an environment file or has no comment prefix is reported and left alone.
 * When none of the three helpers is replaced on the instance, every comment is planned first and
 * the files are rewritten on worker threads; otherwise each entry goes through the instance's own
 * methods as it is read. Errors are gathered in store order in both modes. The module functions
 * show the warning, ask for a typed confirmation, call `inject_comments` and print its statistics.
 */
#include "interop/interop.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/ordered_parallel.hpp"
#include "base/paths.hpp"
#include "comments/harvester_binding.hpp"
#include "comments/languages.hpp"
#include "comments/planter.hpp"
#include "comments/project_sources.hpp"
#include "dialogue/python_console.hpp"
#include "interop/genuine.hpp"

namespace {

using interop::fs_path;
using interop::utf8_view;

// Module-level objects are fetched by name through this at call time rather than called directly.
// These include the harvester class, the planter class and the confirmation function.
interop::ModuleGlobals g_module;

// These names are used both to bind the helpers on the class and to call them on the instance.
// `g_native.remember` records them, so overriding any one of them moves `inject_comments` onto the
// per-entry path.
constexpr const char* kPrefixMethod = "_get_language_comment_prefix";
constexpr const char* kValidateMethod = "_validate_line_number";
constexpr const char* kInjectMethod = "_inject_comment_to_file";

// The class and its own helper methods: while none is replaced, `inject_comments` does the
// whole run natively, each file read and written once.
interop::GenuineMethods g_native;

// `pathlib` is imported again on every call and `Path` is looked up afresh each time.
py::object path_type() { return py::module_::import("pathlib").attr("Path"); }

// `record.get(key)` of a dict: None when the key is absent.
py::object item(py::handle mapping, const char* key) {
    // A null result with no error set means the key is absent. A null result with an error set is
    // an error raised during the lookup, and it is propagated.
    PyObject* value = PyDict_GetItemWithError(mapping.ptr(), py::str(key).ptr());
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value == nullptr ? py::none() : py::reinterpret_borrow<py::object>(value);
}

bool truthy(py::handle value) {
    // `PyObject_IsTrue` returns -1 when `__bool__` or `__len__` raises, and that error is turned
    // into a C++ exception here.
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

std::optional<std::string> existing_inside(const std::string& path,
                                           const std::optional<std::string>& real_base) {
    try {
        // Project file lookup failures that come as `OsError` are turned into a Python exception
        // rather than a null result.
        return comments::project_file(path, real_base);
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }
}

// ---------------------------------------------------------------------------------------------
// RemarkPlanter

void planter_init(const py::object& self) {
    // Each planter gets its own harvester, built from whatever the module's `RemarkHarvester`
    // attribute holds when the planter is constructed.
    self.attr("extractor") = g_module.get("RemarkHarvester")();
}

py::object language_prefix(const py::object& self, const py::object& file_path) {
    // The language comes from the harvester, so a replaced `_get_language` changes the prefix too.
    py::object language = self.attr("extractor").attr("_get_language")(file_path);
    if (!truthy(language)) return py::none();
    // Hashing before the type test makes an unhashable language raise `TypeError`, as a dict
    // lookup of it would, instead of quietly yielding None.
    if (PyObject_Hash(language.ptr()) == -1) throw py::error_already_set();  // as a dict lookup
    // A language that is hashable but not a `str` has no entry, and gives None.
    if (!PyUnicode_Check(language.ptr())) return py::none();
    std::optional<std::string_view> name = utf8_view(language);
    // A `str` that cannot be viewed as UTF-8, such as one holding lone surrogates, also gives
    // None.
    std::optional<std::string_view> prefix = name ? comments::written_prefix(*name) : std::nullopt;
    return prefix ? py::object(py::str(std::string(*prefix))) : py::none();
}

py::object validate_line_number(const py::object&, const py::object& line_str) {
    // A non-`str` argument raises; a `str` the parser rejects returns None. This includes the
    // range form named in the docstring, such as "1-3".
    interop::require_str(line_str, "line_str");
    std::optional<std::string_view> text = utf8_view(line_str);
    std::optional<comments::LineNumber> number =
        text ? comments::parse_line_number(*text) : std::nullopt;
    if (!number) return py::none();
    // The int is built from the parsed digit text in base 10, so long digit strings keep their
    // full value instead of being narrowed. For example "42" becomes 42.
    return py::reinterpret_steal<py::object>(
        PyLong_FromString(number->digits.c_str(), nullptr, 10));
}

bool inject_comment_to_file(const py::object&, const py::object& file_path,
                            const py::object& line_num, const py::object& comment,
                            const py::object& comment_prefix) {
    std::optional<std::string> path = fs_path(file_path, "file_path");
    // Wrong types raise, but unusable values return False. These are a line number beyond `long
    // long`, a line below 1, or text that is not UTF-8. For example `line_num=0` or `2**70` gives
    // False.
    if (!PyLong_Check(line_num.ptr())) interop::raise_wrong_type(line_num, "line_num", "int");
    interop::require_str(comment, "comment");
    interop::require_str(comment_prefix, "comment_prefix");
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(line_num.ptr(), &overflow);
    std::optional<std::string_view> text = utf8_view(comment);
    std::optional<std::string_view> prefix = utf8_view(comment_prefix);
    if (!path || overflow != 0 || number < 1 || !text || !prefix) return false;
    // The language that decides whether the file can take comments comes from the file name alone,
    // while the prefix written is the caller's `comment_prefix`.
    std::optional<std::string_view> language = comments::language_of_name(base::path_name(*path));
    if (!language) return false;

    // The file work touches no Python object.
    py::gil_scoped_release release;
    try {
        // The link test uses the path as given, before resolution, so a link to a valid file is
        // still refused.
        if (comments::is_symbolic_link(*path)) return false;  // never written through
        std::optional<std::string> real = base::resolved_path(*path);
        if (!real) return false;
        std::optional<comments::SourceEdit> edit =
            comments::SourceEdit::open(*real, *language, *prefix);
        // Any result other than `Written` returns before `save`, so the file on disk is left
        // exactly as it was.
        if (!edit ||
            edit->put(static_cast<std::size_t>(number), *text) != comments::PutResult::Written) {
            return false;
        }
        edit->save();
        return true;
    } catch (const base::OsError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

py::object load_comments_from_json(const py::object&, const py::object& json_path) {
    try {
        std::optional<std::string> path = fs_path(json_path, "json_path");
        // A missing store gives None rather than an error.
        if (!path || !base::path_exists(*path)) return py::none();
        base::ReadBuffer buffer;
        // A null view (the read gives nothing) yields None as well.
        std::optional<std::string_view> raw = base::read_regular_file(*path, buffer);
        if (!raw) return py::none();
        PyObject* decoded =
            PyUnicode_DecodeUTF8(raw->data(), static_cast<Py_ssize_t>(raw->size()), "strict");
        // Bytes that are not valid UTF-8 raise `UnicodeDecodeError`, which the handler below turns
        // into None when it counts as ordinary.
        if (decoded == nullptr) throw py::error_already_set();
        py::object value =
            py::module_::import("json").attr("loads")(py::reinterpret_steal<py::str>(decoded));
        // Valid JSON that is not an array, such as an object, is treated like a missing store.
        if (!PyList_Check(value.ptr())) return py::none();
        return value;
    } catch (py::error_already_set& error) {
        // Only errors that `interop::is_ordinary` accepts become None; any other error propagates
        // to the caller.
        if (!interop::is_ordinary(error)) throw;
        return py::none();
    } catch (const base::OsError&) {
        return py::none();
    }
}

// -- The injection run --------------------------------------------------------------------------

struct Stats {
    // `files_modified` is counted per record, not per distinct file. Two records naming one file
    // that both write add 2.
    std::size_t files_modified = 0;
    std::size_t comments_injected = 0;
    std::size_t skipped_multiline = 0;
    py::list errors;

    // An omitted `second` is a null object, so the one-argument format is used. Any object passed
    // is formatted with both arguments, even `None`.
    void error(const py::str& text, const py::object& first, const py::object& second = {}) {
        errors.append(second ? text.format(first, second) : text.format(first));
    }
};

// The two slots are filled with the line first, then the file.
constexpr const char* kFailed = "Failed to inject comment at line {} in {}";
constexpr const char* kUnsupported = "Unsupported file type: {}";

// What became of one entry: Written, BeyondEnd for every plain failure, or why it was left.
using Outcome = comments::PutResult;

py::str failure_text(Outcome outcome) {
    // Outcomes with a refusal reason get it appended after a colon; plain failures such as
    // `BeyondEnd` keep the bare text.
    std::optional<std::string_view> reason = comments::refusal_reason(outcome);
    if (!reason) return py::str(kFailed);
    return py::str(std::string(kFailed) + ": " + std::string(*reason));
}

struct PlannedComment {
    // `line` keeps both the parsed value (used to group edits) and the original digit text (used
    // in reports).
    comments::LineNumber line;
    std::optional<std::string> text;  // nothing: the text cannot be written as UTF-8
};

// Applies a record's comments to its file: one read, the rewrites in store order, one write.
// A failed write takes back every comment the file would have received. `unsupported`: the file
// that was opened is another name of an environment file, and nothing is written.
std::vector<Outcome> apply_comments(const std::string& file, std::string_view language,
                                    std::string_view prefix,
                                    const std::vector<PlannedComment>& planned,
                                    const comments::SourceScope& scope, base::Interrupt& interrupt,
                                    bool& unsupported) {
    // Every outcome starts as `BeyondEnd`. Entries that are never reached, because the open fails
    // or the text is missing, therefore report as plain failures.
    std::vector<Outcome> outcomes(planned.size(), Outcome::BeyondEnd);
    try {
        // Judged on what was opened: a name changed since the record was looked at is not
        // written through.
        const base::OpenedFileRefusal another_name = [&](const struct stat& opened) {
            unsupported = scope.another_name(opened, interrupt);
            return unsupported;
        };
        std::optional<comments::SourceEdit> edit =
            comments::SourceEdit::open(file, language, prefix, &another_name);
        // A refused or unopenable file leaves every outcome at its initial failure and writes
        // nothing.
        if (!edit) return outcomes;
        // Lines are independent: each line's comments go in together, in store order.
        std::map<std::size_t, std::vector<std::size_t>> by_line;
        for (std::size_t k = 0; k < planned.size(); ++k) {
            // Entries whose text could not be written as UTF-8 are never put, and keep
            // `BeyondEnd`.
            if (planned[k].text) by_line[planned[k].line.value].push_back(k);
        }
        std::vector<std::string_view> texts;
        for (const auto& [line, indices] : by_line) {
            texts.clear();
            for (std::size_t k : indices) texts.emplace_back(*planned[k].text);
            // `put_each` yields one result per text, in the order given, and they are copied back
            // to each entry's store position.
            std::vector<Outcome> results = edit->put_each(line, texts);
            for (std::size_t n = 0; n < indices.size(); ++n) outcomes[indices[n]] = results[n];
        }
        // A file that received nothing is not rewritten.
        if (edit->changed()) edit->save();
    } catch (const base::OsError&) {
        // If reading, applying or saving fails, only `Written` outcomes are downgraded, so entries
        // refused for a reason keep that reason in the report.
        std::ranges::replace(outcomes, Outcome::Written, Outcome::BeyondEnd);
    } catch (const std::bad_alloc&) {
        std::ranges::replace(outcomes, Outcome::Written, Outcome::BeyondEnd);
    }
    return outcomes;
}

void require_entry(py::handle entry) {
    // A non-dict entry raises and ends the run rather than being skipped.
    if (!PyDict_Check(entry.ptr())) interop::raise_wrong_type(entry, "a comment entry", "a dict");
}

void require_content(py::handle content) {
    if (!PyUnicode_Check(content.ptr()))
        interop::raise_wrong_type(content, "a comment's content", "str");
}

// One record bound for the native rewrite: its comments, read from the store before any file
// is touched, and what became of each.
struct NativeRecord {
    py::object file;  // as the record names it, for the report
    // The resolved path; records with equal `real` values are grouped into one rewrite job.
    std::string real;
    bool linked = false;       // a symbolic link is never written through: its entries are reported
    bool unsupported = false;  // the opened file was another name of an environment file
    std::string_view language;
    std::string_view prefix;
    // `planned` and `outcomes` run in parallel: outcome `k` belongs to comment `k`.
    std::vector<PlannedComment> planned;
    std::vector<Outcome> outcomes;
};

// The comments of one record, in store order. A fault met in its entries is raised after the
// comments before it are kept in `native.planned`, so they are written as they would have been
// one at a time.
void plan_native(const py::tuple& entries, NativeRecord& native, Stats& stats) {
    // Entries are checked in store order, and a raise leaves earlier ones already in `planned`.
    for (py::handle entry : entries) {
        require_entry(entry);
        py::object line = item(entry, "line");
        py::object content = item(entry, "content");
        // An entry with an empty or missing line or content is dropped without being counted
        // anywhere.
        if (!truthy(line) || !truthy(content)) continue;
        // A truthy line that is not a `str` raises, using the same parameter name as
        // `_validate_line_number`.
        interop::require_str(line, "line_str");
        std::optional<std::string_view> line_text = utf8_view(line);
        std::optional<comments::LineNumber> number =
            line_text ? comments::parse_line_number(*line_text) : std::nullopt;
        // Any line the parser rejects is counted as a skipped multi-line comment, ranges and
        // malformed text alike.
        if (!number) {
            ++stats.skipped_multiline;
            continue;
        }
        // Content is type-checked only after the line parses. An entry whose line is rejected is
        // skipped even when its content is not a `str`.
        require_content(content);
        std::optional<std::string_view> body = utf8_view(content);
        // Content that cannot be viewed as UTF-8 is kept with no text, so it still appears in the
        // report as a failed comment.
        native.planned.push_back(
            {std::move(*number),
             body ? std::optional<std::string>(comments::comment_body(*body, native.prefix))
                  : std::nullopt});
    }
}

// Rewrites the files of the planned records. Files are independent, so they are read, rewritten
// and flushed on several threads, the flushes of one overlapping the work on others; the records
// that name one file are applied to it in store order by one job, each as the one before left
// it. Every file is on disk, whole, before this returns.
void rewrite_files(std::vector<NativeRecord>& records, const comments::SourceScope& scope) {
    // `jobs` holds one list of record indices per distinct resolved file, in order of first
    // appearance.
    std::vector<std::vector<std::size_t>> jobs;
    // The keys view `record.real` strings; `records` is not resized while the map lives, so the
    // views stay valid.
    std::unordered_map<std::string_view, std::size_t> job_of_file;
    for (std::size_t r = 0; r < records.size(); ++r) {
        NativeRecord& record = records[r];
        // Pre-filling with `LinkedFile` gives linked records one linked-file error per entry.
        // Records that go to a job have their outcomes replaced there.
        record.outcomes.assign(record.planned.size(), Outcome::LinkedFile);
        if (record.linked || record.planned.empty()) continue;
        auto [found, added] = job_of_file.try_emplace(record.real, jobs.size());
        if (added) jobs.emplace_back();
        jobs[found->second].push_back(r);
    }
    // A flush waits for the disk, not for a processor.
    const base::ParallelLimits limits{
        .max_threads = 16, .jobs_per_thread = 4, .threads_per_processor = 4};
    // The jobs read only C++ members (`real`, `language`, `prefix`, `planned`) and never the
    // record's Python `file`, so they run without the GIL.
    interop::release_gil([&](base::Interrupt& interrupt) {
        base::ordered_parallel(
            jobs.size(), interrupt,
            [&](std::size_t j, base::Interrupt& job_interrupt) {
                // Records sharing a file run one after another inside one job. Each opens the file
                // as the previous one saved it, so store order holds per file.
                for (std::size_t r : jobs[j]) {
                    NativeRecord& record = records[r];
                    record.outcomes =
                        apply_comments(record.real, record.language, record.prefix, record.planned,
                                       scope, job_interrupt, record.unsupported);
                }
                // Each job reports success; outcomes travel through the records, which is why the
                // completion callback does nothing.
                return true;
            },
            [](std::size_t, bool) {}, limits);
    });
}

void report_native(const NativeRecord& record, Stats& stats) {
    // An unsupported record yields one error naming the file, and none of its entries are counted.
    if (record.unsupported) {
        stats.errors.append(py::str(kUnsupported).format(record.file));
        return;
    }
    bool modified = false;
    for (std::size_t k = 0; k < record.planned.size(); ++k) {
        if (record.outcomes[k] == Outcome::Written) {
            ++stats.comments_injected;
            modified = true;
        } else {
            // The line is reported as the original digit text, and each failed entry adds one
            // error.
            stats.error(failure_text(record.outcomes[k]), py::str(record.planned[k].line.digits),
                        record.file);
        }
    }
    if (modified) ++stats.files_modified;
}

// One record's comments through the instance's own helper methods (a subclass or a replaced
// method), one entry at a time.
void inject_through_methods(const py::object& self, const py::tuple& entries,
                            const py::object& file, const py::object& path, bool linked,
                            const py::object& prefix, Stats& stats) {
    bool modified = false;
    for (py::handle entry : entries) {
        require_entry(entry);
        py::object line = item(entry, "line");
        py::object content = item(entry, "content");
        if (!truthy(line) || !truthy(content)) continue;
        // The instance's own `_validate_line_number` decides the line, and any replacement of it
        // is honoured.
        py::object number = self.attr(kValidateMethod)(line);
        if (number.is_none()) {
            ++stats.skipped_multiline;
            continue;
        }
        require_content(content);
        // The stripped content loses a leading prefix and is stripped again; otherwise the
        // original, unstripped content is passed on. With prefix "#", "  # note " becomes "note",
        // while " note " stays " note ".
        py::object text = content.attr("strip")();
        if (truthy(text.attr("startswith")(prefix))) {
            text = text[py::slice(static_cast<py::ssize_t>(py::len(prefix)), std::nullopt,
                                  std::nullopt)]
                       .attr("strip")();
        } else {
            text = content;
        }
        // A linked file is never handed to the inject method; each entry is reported with the int
        // returned by validation.
        if (linked) {
            stats.error(failure_text(Outcome::LinkedFile), number, file);
        } else if (truthy(self.attr(kInjectMethod)(path, number, text, prefix))) {
            ++stats.comments_injected;
            modified = true;
        } else {
            // A False-like result from the inject method gives the plain failure text, without a
            // reason.
            stats.error(kFailed, number, file);
        }
    }
    if (modified) ++stats.files_modified;
}

// True when a record's file, `joined` as the store names it below `base`, or `real` where it
// leads below `real_base`, is an environment file or a credential store.
bool environment_file(const comments::SourceScope& scope, const std::string& joined,
                      const std::string& real, const std::string& base,
                      const std::string& real_base) {
    // `relative_path` gives nothing when the path is not below the base, and that side of the test
    // then counts as false.
    std::optional<std::string> named = base::relative_path(joined, base);
    std::optional<std::string> found = base::relative_path(real, real_base);
    // Both the name as stored and the resolved target are checked, so either one being an
    // environment file is enough.
    return (named && scope.environment_file(*named)) || (found && scope.environment_file(*found));
}

// True when the record's file `real` is another name (a hard link) of an environment file or a
// credential store of the work tree.
bool another_environment_name(const comments::SourceScope& scope, const std::string& real) {
    struct stat info {};
    // A file with a single link cannot be another name of anything, so the scan is skipped. A
    // failed `stat` is treated the same way.
    if (::stat(real.c_str(), &info) != 0 || info.st_nlink < 2) return false;
    // The scan of the work tree runs without the GIL.
    return interop::release_gil(
        [&](base::Interrupt& interrupt) { return scope.another_name(info, interrupt); });
}

py::dict inject_comments(const py::object& self, const py::object& comments_data,
                         const py::object& current_dir) {
    // The store must be a list; other types raise before anything is touched.
    interop::require_list(comments_data, "comments_data");
    std::optional<std::string> base;
    if (current_dir.is_none()) {
        base = interop::working_directory();
    } else {
        // A `current_dir` that cannot be converted leaves `base` empty, and every record is then
        // reported as not found.
        base = fs_path(current_dir, "current_dir");
    }
    std::optional<std::string> real_base;
    if (base) {
        try {
            real_base = base::resolved_path(*base);
        } catch (const base::OsError& error) {
            interop::raise_os_error(error);
        }
    }

    // Files are judged by their paths from the top of the work tree that holds the directory.
    std::optional<comments::SourceScope> scope;
    if (real_base) scope.emplace(*real_base);

    // The mode is fixed once per call from the instance, before any record is read.
    const bool native = g_native.untouched(self);
    Stats stats;
    // What the report says of each record, in store order: a text, or a native record's outcomes.
    std::vector<std::variant<py::object, std::size_t>> reports;
    std::vector<NativeRecord> natives;
    std::optional<py::error_already_set> fault;
    // A record's or an entry's own Python code (a text's `__len__`, a path's `__fspath__`) may
    // change the caller's lists while the run reads them.
    const py::tuple records = interop::held_items(comments_data);
    // In method mode, writes happen inline, so messages go straight into the statistics in the
    // order they occur.
    auto report_error = [&](py::object text) {
        if (native) {
            reports.emplace_back(std::move(text));
        } else {
            stats.errors.append(text);
        }
    };
    for (py::handle record : records) {
        // Pending signal handlers run between records. An error they raise is thrown outside the
        // `try`, so it leaves at once without rewriting any records already planned.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        try {
            if (!PyDict_Check(record.ptr()))
                interop::raise_wrong_type(record, "a comment record", "a dict");
            py::object file = item(record, "file");
            // Records without a file name are skipped silently.
            if (!truthy(file)) continue;
            if (!PyUnicode_Check(file.ptr()))
                interop::raise_wrong_type(file, "a record's file", "str");

            // Only an existing file inside the project is touched; any other is not there for us.
            std::optional<std::string> relative = fs_path(file, "file");
            std::string joined =
                relative && base ? comments::joined_path(*base, *relative) : std::string();
            // `real` stays empty when the name cannot become a path, there is no base, or the
            // project lookup rejects the file.
            std::optional<std::string> real =
                relative && base ? existing_inside(joined, real_base) : std::nullopt;
            if (!real) {
                report_error(py::str("File not found: {}").format(file));
                continue;
            }
            // Environment files and credential stores are no sources: the extraction leaves them
            // out, and an entry naming one (by its name, where it leads, or as another name of one)
            // is never written.
            if (environment_file(*scope, joined, *real, *base, *real_base) ||
                another_environment_name(*scope, *real)) {
                report_error(py::str(kUnsupported).format(file));
                continue;
            }

            std::optional<std::string_view> language;
            std::optional<std::string_view> prefix;
            py::object path;
            py::object prefix_object;
            if (native) {
                // Native mode derives both language and prefix from the joined file name. Method
                // mode hands a `Path` to the instance's prefix method.
                language = comments::language_of_name(base::path_name(joined));
                if (language) prefix = comments::written_prefix(*language);
            } else {
                path = path_type()(interop::fs_text(joined));
                prefix_object = self.attr(kPrefixMethod)(path);
            }
            // Both modes report a file with no prefix using the same message as an environment
            // file.
            if (native ? !prefix : !truthy(prefix_object)) {
                report_error(py::str(kUnsupported).format(file));
                continue;
            }

            py::object entries = item(record, "comments");
            // The file checks above run first, so a record is reported as unsupported or missing
            // even when it has no comments.
            if (!truthy(entries)) continue;
            if (!PyList_Check(entries.ptr()))
                interop::raise_wrong_type(entries, "a record's comments", "a list");
            const py::tuple list = interop::held_items(entries);
            // Link status is judged on the joined path as stored, not on the resolved one.
            const bool linked = comments::is_symbolic_link(joined);
            if (!native) {
                // Through the instance's own methods, one entry at a time, as it goes.
                inject_through_methods(self, list, file, path, linked, prefix_object, stats);
                continue;
            }
            // The report slot is reserved before planning, so a fault inside `plan_native` still
            // reports the entries planned before it.
            reports.emplace_back(natives.size());
            NativeRecord& planned = natives.emplace_back();
            planned.file = file;
            planned.real = std::move(*real);
            planned.linked = linked;
            planned.language = *language;
            planned.prefix = *prefix;
            plan_native(list, planned, stats);
        } catch (py::error_already_set& error) {
            // The run ends here, after everything before the fault has been written.
            fault.emplace(std::move(error));
            break;
        }
    }

    // The rewrite runs even after a fault, so every comment planned before it is written.
    if (!natives.empty()) rewrite_files(natives, *scope);
    // Deferred messages and native outcomes are emitted together, in store order.
    for (const auto& report : reports) {
        if (const py::object* text = std::get_if<py::object>(&report)) {
            stats.errors.append(*text);
        } else {
            report_native(natives[std::get<std::size_t>(report)], stats);
        }
    }
    if (fault) {
        // The saved error is re-raised only after the rewrite and the reporting, so the statistics
        // gathered are dropped and the caller sees the exception.
        fault->restore();
        throw py::error_already_set();
    }

    py::dict result;
    // The result is a plain dict holding three counters and the list of error texts.
    result["files_modified"] = stats.files_modified;
    result["comments_injected"] = stats.comments_injected;
    result["skipped_multiline"] = stats.skipped_multiline;
    result["errors"] = stats.errors;
    return result;
}

// ---------------------------------------------------------------------------------------------
// The dialogue and its message table

py::dict message_table() {
    // The table is rebuilt on every lookup.
    py::dict table;
    table["warning_title"] = "DANGER WARNING";
    table["warning_message"] =
        "This operation will MODIFY your source code files and CANNOT BE UNDORED!";
    py::list details;
    details.append("• This will overwrite existing comments in your source files");
    details.append("• Only single-line comments (with specific line numbers) will be injected");
    details.append("• Multi-line comment ranges (like \"1-3\") will be ignored");
    details.append("• This operation is IRREVERSIBLE and may damage your code");
    details.append("• Please backup your code before proceeding");
    table["warning_details"] = details;
    table["backup_recommendation"] =
        "⚠️  Please create a backup of your code before this operation!";
    table["warning_prompt"] = "Type \"CONFIRM\" to proceed with comment injection: ";
    table["invalid_confirmation"] = "Invalid confirmation. Operation cancelled.";
    table["operation_cancelled"] = "Operation cancelled by user.";
    table["no_comments_file_found"] = "No comments.json file found in .zevo directory.";
    table["comment_file_path"] = "Comments file path: {}";
    table["reading_comments_file"] = "Reading comments file...";
    table["injecting_comments"] = "Injecting comments to source files...";
    table["comment_injection_complete"] = "Comment injection completed!";
    table["files_modified_count"] = "Number of files modified: {}";
    table["comments_injected_count"] = "Total comments injected: {}";
    table["comment_injection_error"] = "Error during comment injection: {}";
    return table;
}

py::object module_t(const py::object& key, const py::args& args, const py::kwargs& kwargs) {
    interop::require_str(key, "key");
    py::dict table = message_table();
    // An unknown key is returned as its own text, and is still filled with the arguments.
    py::object value = table.contains(key) ? py::object(table[key]) : key;
    // List values, such as the warning details, are returned as they are, without filling.
    if (PyList_Check(value.ptr())) return value;
    return interop::fill_text(value, args, kwargs);
}

void print_joined(const dialogue::PythonConsole& console, const char* head,
                  const py::object& text) {
    console.print(py::str("{}{}").format(head, text));
}

bool show_warning_and_get_confirmation() {
    const dialogue::PythonConsole console(g_module);
    const std::string rule(80, '=');
    console.print("\n" + rule);
    // Every message is fetched through the console by key, so the title is upper-cased after it is
    // looked up.
    print_joined(console, "⚠️  ", console.message("warning_title").attr("upper")());
    console.print(rule);
    console.say_with("warning_message");
    console.print();
    for (py::handle detail : console.message("warning_details")) {
        print_joined(console, "  ", py::reinterpret_borrow<py::object>(detail));
    }
    console.print();
    console.say_with("backup_recommendation");
    console.print();
    // Only an exact, case-sensitive `CONFIRM` (after stripping) proceeds. The cancel words match
    // in any case, and any other answer repeats the prompt. For example "confirm" is re-prompted,
    // while "N" returns False.
    while (true) {
        py::object prompt = console.message("warning_prompt");
        py::object answer = console.ask_text(py::str(prompt)).attr("strip")();
        if (answer.equal(py::str("CONFIRM"))) return true;
        py::object lowered = answer.attr("lower")();
        for (const char* cancel : {"cancel", "c", "no", "n"}) {
            if (lowered.equal(py::str(cancel))) return false;
        }
        console.say_with("invalid_confirmation");
    }
}

void inject_comments_from_files() {
    const dialogue::PythonConsole console(g_module);
    try {
        py::object working_directory = path_type().attr("cwd")();
        // The store is always `.zevo/comments.json` under the process's current directory.
        py::object store = working_directory / py::str(".zevo") / py::str("comments.json");
        if (!truthy(store.attr("exists")())) {
            console.say_with("no_comments_file_found");
            return;
        }
        console.say_with("comment_file_path", interop::printable(store));
        console.say_with("reading_comments_file");

        // The planter class comes from the module attribute, so a replacement class is used here
        // too.
        py::object planter = g_module.get("RemarkPlanter")();
        py::object records = planter.attr("load_comments_from_json")(store);
        // Both a failed load (None) and an empty list end the run with the same error message.
        if (records.is_none() || !truthy(records)) {
            print_joined(
                console, "❌ ",
                console.message("comment_injection_error", "Failed to load comments data"));
            return;
        }
        std::size_t total_files = py::len(records);
        std::size_t total_comments = 0;
        for (py::handle record : records) {
            // Each record must answer `get`. A record without it raises an error that the handler
            // below prints as an injection error, if it counts as ordinary.
            total_comments += py::len(record.attr("get")("comments", py::list()));
        }
        console.print(
            py::str("\n📊 将处理 {} 个文件中的 {} 个注释").format(total_files, total_comments));

        // Confirmation goes through the module attribute, so a replaced function can answer
        // without prompting.
        if (!truthy(g_module.get("show_warning_and_get_confirmation")())) {
            console.say_with("operation_cancelled");
            return;
        }
        print_joined(console, "\n", console.message("injecting_comments"));
        // The working directory is passed explicitly, so file names resolve against the same
        // directory the store was found in.
        py::object stats = planter.attr("inject_comments")(records, working_directory);

        print_joined(console, "\n", console.message("comment_injection_complete"));
        console.say_with("files_modified_count", stats["files_modified"]);
        console.say_with("comments_injected_count", stats["comments_injected"]);
        py::object skipped = stats["skipped_multiline"];
        if (skipped > py::int_(0)) print_joined(console, "跳过多行注释: ", skipped);
        py::object errors = stats["errors"];
        if (truthy(errors)) {
            std::size_t count = py::len(errors);
            console.print(py::str("\n⚠️  发生 {} 个错误:").format(count));
            // At most the first five errors are printed, followed by a count of the rest. With 8
            // errors, 5 lines are shown and then "3".
            py::object shown = errors[py::slice(std::nullopt, 5, std::nullopt)];
            for (py::handle error : shown) {
                print_joined(console, "  • ", interop::printable(error));
            }
            if (count > 5) console.print(py::str("  • ... 还有 {} 个错误").format(count - 5));
        }
    } catch (py::error_already_set& error) {
        // Errors that `interop::is_ordinary` rejects propagate instead of being printed.
        if (!interop::is_ordinary(error)) throw;
        print_joined(console, "❌ ",
                     console.message("comment_injection_error", interop::printable(error.value())));
    }
}

}  // namespace

PYBIND11_MODULE(remark_planter, m) {
    g_module.bind(m);
    py::options options;
    // pybind11's generated signatures are turned off, because each docstring begins with its own
    // signature line followed by "--".
    options.disable_function_signatures();
    m.doc() = "源代码注释注入：把 .zevo/comments.json 中的单行注释写回源文件的对应行尾。";

    // The harvester class is imported once, when the module loads, and stored where `planter_init`
    // reads it.
    m.attr("RemarkHarvester") = interop::import_from("remark_harvester", "RemarkHarvester");

    py::object planter = interop::plain_class(
        m, "RemarkPlanter",
        "注释注入器：按注释记录把单行注释写到源文件对应行的行尾；只改动能确定注释位置的行。");
    interop::def_method(
        planter, "__init__",
        "__init__(self)\n--\n\n创建注入器，并创建一个 RemarkHarvester 用于识别文件语言。",
        &planter_init, py::arg("self"));
    interop::def_method(planter, kPrefixMethod,
                        "_get_language_comment_prefix(self, file_path)\n--\n\n"
                        "返回文件语言写入注释所用的前缀；没有时返回 None。",
                        &language_prefix, py::arg("self"), py::arg("file_path"));
    interop::def_method(planter, kValidateMethod,
                        "_validate_line_number(self, line_str)\n--\n\n"
                        "把行号文本读成正整数；范围（含 \"-\"）或无效文本返回 None。",
                        &validate_line_number, py::arg("self"), py::arg("line_str"));
    interop::def_method(
        planter, kInjectMethod,
        "_inject_comment_to_file(self, file_path, line_num, comment, comment_prefix)"
        "\n--\n\n把注释写到文件第 line_num 行的行尾并写回文件；成功返回 True。",
        &inject_comment_to_file, py::arg("self"), py::arg("file_path"), py::arg("line_num"),
        py::arg("comment"), py::arg("comment_prefix"));
    interop::def_method(planter, "load_comments_from_json",
                        "load_comments_from_json(self, json_path)\n--\n\n"
                        "读取注释记录文件中的 JSON 数组；不存在、无法读取或不是数组时返回 None。",
                        &load_comments_from_json, py::arg("self"), py::arg("json_path"));
    interop::def_method(planter, "inject_comments",
                        "inject_comments(self, comments_data, current_dir=None)\n--\n\n"
                        "把注释记录写回源文件，返回统计：files_modified、comments_injected、"
                        "skipped_multiline 和 errors。",
                        &inject_comments, py::arg("self"), py::arg("comments_data"),
                        py::arg("current_dir") = py::none());
    m.attr("RemarkPlanter") = planter;

    // Recorded only after all three helpers are bound, so `untouched` can compare an instance
    // against these exact methods.
    g_native.remember(planter, {kPrefixMethod, kValidateMethod, kInjectMethod});

    m.def("show_warning_and_get_confirmation", &show_warning_and_get_confirmation,
          "show_warning_and_get_confirmation()\n--\n\n"
          "显示危险警告并等待输入：CONFIRM 返回 True，取消回答返回 False。");
    m.def("inject_comments_from_files", &inject_comments_from_files,
          "inject_comments_from_files()\n--\n\n"
          "读取当前工作目录的 .zevo/comments.json，确认后把注释写回源文件并显示统计。");
    m.def("t", &module_t, py::arg("key"),
          "t(key, *args, **kwargs)\n--\n\n返回本模块英文消息表中键对应的文本，并用参数填充。");
    // The console entry point calls `inject_comments_from_files` through the module attribute, so
    // a replacement is honoured there as well.
    m.def(
        "_main",
        [] {
            static constexpr interop::ConsoleScript kScript = {
                "remark_planter",
                "Writes the comments of .zevo/comments.json back into the sources of the project "
                "in "
                "the current directory as trailing comments, after a typed confirmation.",
                ""};
            return interop::run_console_script(
                kScript, [] { g_module.get("inject_comments_from_files")(); });
        },
        "_main()\n--\n\n作为主程序运行时的入口：调用 inject_comments_from_files()。");
}
