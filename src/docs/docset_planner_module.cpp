// docset_planner: a whole documentation set, planned by the AI service, which then chooses the
// project files for each document in up to three rounds; the documents are written into
// `.zevo/docs/`.
//
// The listing, the `.gitignore` loader and the reading of chosen files are the shared project
// listing's (docs/listing); the AI requests go through the shared request helper, on this
// module's own globals (the chat client, the spinner, the catalogue), looked up at call time so
// that a launcher or a test can replace them. The plan and the file lists are the AI service's
// words: a document is written only under a name inside the documents folder, never over one
// written earlier in the run, and one unusable entry, file list or name costs that document
// alone. What the run shows of them (and of paths and errors) has its control characters made
// visible.
#include "interop/interop.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "dialogue/python_console.hpp"
#include "docs/docset_names.hpp"
#include "docs/docset_prompts.hpp"
#include "docs/listing/listing_binding.hpp"
#include "interop/ai_request.hpp"
#include "interop/genuine.hpp"
#include "interop/text_files.hpp"

namespace {

using interop::from_utf8;

interop::ModuleGlobals g_module;
// DocsetPlanner as defined here, with its own definition extraction: the listing extracts
// definitions natively while an object's method is this one.
interop::GenuineMethods g_genuine;

constexpr const char* kDefinitionsMethod = "_extract_definitions";
constexpr std::string_view kFailed = "\n✗ ";
constexpr std::string_view kDone = "\n✓ ";
constexpr std::size_t kMaxFileRounds = 3;
constexpr std::size_t kMinPlannedDocuments = 10;

py::object global(const char* name) { return g_module.get(name); }

// A run reads a file again in every round and every document that chooses it, and in each
// document's final reading (a refused file is never cached): a file a rule keeps is named on
// screen once per run, where it was first read. The paths named so far while a run lasts; outside
// a run every reading names them.
py::set* g_refusals_named = nullptr;

class RefusalsNamedOnce {
  public:
    RefusalsNamedOnce() : before_(std::exchange(g_refusals_named, &named_)) {}
    RefusalsNamedOnce(const RefusalsNamedOnce&) = delete;
    RefusalsNamedOnce& operator=(const RefusalsNamedOnce&) = delete;
    ~RefusalsNamedOnce() { g_refusals_named = before_; }

  private:
    py::set named_;
    py::set* before_;
};

// True when the refusal of `element` is to be named now: outside a run, and the first time in
// a run. Only texts are remembered: another element may run code of its own when hashed.
bool first_naming(py::handle element) {
    if (g_refusals_named == nullptr || !PyUnicode_CheckExact(element.ptr())) return true;
    if (g_refusals_named->contains(element)) return false;
    g_refusals_named->add(element);
    return true;
}

// The catalogue text of `key`, filled with the arguments.
template <typename... Args>
py::object message(const char* key, Args&&... args) {
    return g_module.message(key, std::forward<Args>(args)...);
}

py::str text(std::string_view fixed) { return from_utf8(fixed); }

py::str rule() { return py::str(std::string(60, '=')); }

// `value == literal`, with the interpreter's equality.
bool equals(const py::handle& value, const char* literal) { return value.equal(py::str(literal)); }

// The general failure line of the generator's methods.
void print_error(const py::error_already_set& error) {
    interop::print(text(kFailed) +
                   message("auto_doc_gen_error", interop::printable(error.value())));
}

// One chat request at `temperature` under the spinner showing `spinner_text`.
py::object ask_service(const py::object& client, const py::object& system, const py::object& user,
                       double temperature, const py::object& spinner_text) {
    py::dict options;
    options["temperature"] = temperature;
    return interop::ask_under_spinner(g_module, client,
                                      interop::chat_messages({{"system", system}, {"user", user}}),
                                      options, spinner_text);
}

// `json.loads(content)`; nothing after the fixed parse-failure line when it is no JSON.
std::optional<py::object> parse_reply(const py::object& content) {
    py::object json = global("json");
    try {
        // Bare JSON only: a fenced block or a sentence around the object is a syntax error.
        return json.attr("loads")(content);
    } catch (py::error_already_set& error) {
        if (!error.matches(json.attr("JSONDecodeError"))) throw;
        interop::print(text(docs::kJsonParseFailed));
        return std::nullopt;
    }
}

// `mapping.get(key, fallback)`.
py::object get(const py::handle& mapping, std::string_view key, const py::object& fallback) {
    return mapping.attr("get")(from_utf8(key), fallback);
}

// ---------------------------------------------------------------------------------------------
// Construction and the listing

void init(py::object self) {
    self.attr("current_dir") = global("Path").attr("cwd")();
    py::object current_dir = self.attr("current_dir");
    self.attr("docs_dir") = current_dir / py::str(".zevo") / py::str("docs");
    self.attr("gitignore_spec") = self.attr("_load_gitignore")();
    self.attr("remark_harvester") = global("RemarkHarvester")();
    self.attr("file_cache") = py::dict();
}

py::object load_gitignore(py::object self) {
    // A `.gitignore` that cannot be used leaves the listing unfiltered, silently.
    return listing_binding::load_gitignore(self.attr("current_dir"), global("pathspec"),
                                           [](const py::error_already_set&) {});
}

// How the generator lists the project; its reading of chosen files follows the same rules.
listing_binding::ListingStyle listing_style(listing::DocumentationDirectories& directories) {
    return {.directories = directories,
            .definitions = listing::documentation_definitions(),
            .definitions_method = kDefinitionsMethod,
            .genuine = g_genuine,
            .module = &g_module};
}

py::list get_file_list(py::object self) {
    listing::DocumentationDirectories directories;
    return listing_binding::file_entries(self, global("RemarkHarvester"),
                                         listing_style(directories));
}

py::list extract_definitions(py::object, py::object file_path) {
    return listing_binding::file_definitions(file_path, listing::documentation_definitions());
}

py::str format_file_list(py::object, py::object file_list) {
    interop::require_list(file_list, "file_list");
    return listing_binding::file_list_text(file_list);
}

// ---------------------------------------------------------------------------------------------
// Reading, the token estimate and the budget

py::dict read_files(py::object self, py::object file_paths) {
    interop::require_list(file_paths, "file_paths");
    py::object cache = self.attr("file_cache");
    listing::DocumentationDirectories directories;
    const listing_binding::ListingStyle style = listing_style(directories);
    // A copy: the elements stay alive whatever the list's owner does meanwhile.
    const py::tuple chosen(file_paths);
    py::list uncached;
    for (py::handle element : chosen) {
        // Only texts are looked up here: another key may run code of its own.
        if (PyUnicode_CheckExact(element.ptr()) && !cache.contains(element))
            uncached.append(element);
    }
    listing_binding::expect_chosen_files(self, uncached, style);
    py::dict contents;
    for (py::handle element : chosen) {
        if (cache.contains(element)) {
            contents[element] = cache[element];
            continue;
        }
        listing_binding::ChosenText read = listing_binding::read_chosen_file(self, element, style);
        if (read.kind == listing_binding::ChosenText::Kind::skipped) continue;
        if (read.kind == listing_binding::ChosenText::Kind::failed ||
            read.kind == listing_binding::ChosenText::Kind::refused) {
            // A file a rule keeps is named on screen with that rule, as it is in the request.
            if (read.secret && first_naming(element)) {
                listing_binding::print_unsent_file(g_module, element, read.value);
            }
            // Not cached, so a later call tries the file again.
            contents[element] = text(docs::kReadFailedPrefix) + read.value;
            continue;
        }
        cache[element] = read.value;
        contents[element] = read.value;
    }
    return contents;
}

py::int_ estimate_tokens(py::object self, py::object text_value) {
    interop::require_str(text_value, "text");
    py::object estimate = py::int_(py::len(text_value)) * self.attr("TOKEN_PER_CHAR");
    return py::int_(estimate);
}

py::object trim_context(py::object self, py::object file_contents, py::object max_tokens_value) {
    interop::require_dict(file_contents, "file_contents");
    py::int_ max_tokens = interop::to_int(max_tokens_value, "max_tokens");
    py::object estimate = self.attr("_estimate_tokens");

    struct Entry {
        py::object path;
        py::object content;
        std::size_t length;
    };
    std::vector<Entry> entries;
    py::object current_tokens = py::int_(0);
    for (py::handle item : py::list(file_contents.attr("items")())) {
        py::object path = item[py::int_(0)];
        py::object content = item[py::int_(1)];
        current_tokens = current_tokens + estimate(content);
        entries.push_back({path, content, 0});
    }
    if (current_tokens <= max_tokens) return file_contents;

    interop::print(py::str("\n") + message("auto_doc_gen_context_trimming"));
    for (Entry& entry : entries) entry.length = py::len(entry.content);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.length < b.length; });

    py::dict trimmed;
    py::object accumulated = py::int_(0);
    for (const Entry& entry : entries) {
        py::object file_tokens = estimate(entry.content);
        if (accumulated + file_tokens <= max_tokens) {
            trimmed[entry.path] = entry.content;
            accumulated = accumulated + file_tokens;
            continue;
        }
        py::object remaining = max_tokens - accumulated;
        if (remaining > py::int_(1000)) {
            py::object limit = py::int_(remaining / self.attr("TOKEN_PER_CHAR"));
            py::object cut =
                py::reinterpret_steal<py::object>(PySlice_New(nullptr, limit.ptr(), nullptr));
            if (!cut) throw py::error_already_set();
            py::object kept = entry.content[cut];
            trimmed[entry.path] = kept + text(docs::kTruncatedSuffix);
            break;
        }
        // Every later file is at least as long: none of them fits either.
    }
    interop::print(message("auto_doc_gen_context_trimmed", accumulated));
    return trimmed;
}

// ---------------------------------------------------------------------------------------------
// The plan request

py::object ask_ai_to_plan_docs(py::object self, py::object file_list) {
    interop::require_list(file_list, "file_list");
    try {
        py::object client = global("create_chat_link")();
        py::object language = global("get_language")();
        const bool english = equals(language, "en");
        const docs::PlanTexts texts = docs::plan_texts(equals(language, "zh"));
        py::object listing = self.attr("_format_file_list")(file_list);
        py::object system = text(texts.head) + listing + text(texts.instructions);
        py::object user = text(docs::plan_user_message(english));

        interop::print(py::str("\n") + message("auto_doc_gen_analyzing"));
        interop::print(text(texts.analyzing_line));
        py::object result = ask_service(client, system, user, 0.4, text(texts.spinner));
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) return py::none();
        std::optional<py::object> parsed = parse_reply(reply.content);
        if (!parsed) return py::none();

        py::object documents = get(*parsed, "documents", py::list());
        py::object analysis = get(*parsed, docs::plan_analysis_key(english), py::str(""));
        if (py::bool_(documents) && py::len(documents) >= kMinPlannedDocuments) {
            interop::print(text(texts.planned_before_count) +
                           py::str(py::int_(py::len(documents))) + text(texts.planned_after_count));
            interop::print(text(texts.analysis_label) + interop::printable(analysis));
            interop::require_list(documents, "documents");
            return documents;
        }
        interop::print(text(texts.too_few));
        return py::none();
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        print_error(error);
        return py::none();
    }
}

// ---------------------------------------------------------------------------------------------
// The file request of one round

// The title a file request shows: the language's title, else the file name, else a fixed word.
py::str file_request_title(const py::handle& doc_info, bool english) {
    py::str title_key = from_utf8(english ? "title" : "文档标题");
    if (doc_info.contains(title_key)) return py::str(doc_info[title_key]);
    py::str name_key("filename");
    if (doc_info.contains(name_key)) return py::str(doc_info[name_key]);
    return text(docs::kUntitledDocument);
}

py::tuple ask_ai_for_files(py::object self, py::object doc_info, py::object file_list,
                           py::object iteration_value) {
    interop::require_dict(doc_info, "doc_info");
    interop::require_list(file_list, "file_list");
    py::int_ iteration = interop::to_int(iteration_value, "iteration");
    const py::tuple nothing = py::make_tuple(py::none(), false);
    try {
        py::object client = global("create_chat_link")();
        py::object language = global("get_language")();
        const bool english = equals(language, "en");
        py::object listing = self.attr("_format_file_list")(file_list);
        py::str title = file_request_title(doc_info, english);

        const docs::FileRequestTexts texts = docs::file_request_texts(equals(language, "zh"));
        py::object system = text(texts.before_title) + title + text(texts.before_round) +
                            py::str(iteration) + text(texts.before_listing) + listing +
                            text(texts.rules_before_title) + title + text(texts.rules_after_title);
        py::object user =
            text(docs::kFileRequestUserBefore) + title + text(docs::kFileRequestUserAfter);

        py::object result =
            ask_service(client, system, user, 0.3, message("auto_doc_gen_analyzing"));
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) return nothing;
        std::optional<py::object> parsed = parse_reply(reply.content);
        if (!parsed) return nothing;

        py::object files = get(*parsed, "files", py::list());
        py::object reason = get(*parsed, "reason", py::str(""));
        py::object need_more = get(*parsed, docs::need_more_key(english), py::bool_(false));
        if (!py::bool_(files)) return nothing;
        interop::print(text(docs::kChosenBeforeCount) + py::str(py::int_(py::len(files))) +
                       text(docs::kChosenAfterCount));
        interop::print(text(docs::kReasonLabel) + interop::printable(reason));
        return py::make_tuple(files, need_more);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        print_error(error);
        return nothing;
    }
}

// ---------------------------------------------------------------------------------------------
// The document request

py::object generate_document(py::object, py::object doc_info, py::object file_contents,
                             py::object all_context) {
    interop::require_dict(doc_info, "doc_info");
    interop::require_dict(file_contents, "file_contents");
    interop::require_str(all_context, "all_context");
    try {
        py::object client = global("create_chat_link")();
        py::object language = global("get_language")();
        const bool english = equals(language, "en");
        py::object title = get(doc_info, english ? "title" : "文档标题", py::str(""));
        py::object description = get(doc_info, english ? "description" : "说明", py::str(""));

        py::list blocks;
        const py::str block("## {}\n```\n{}\n```");
        for (py::handle item : py::list(file_contents.attr("items")())) {
            blocks.append(block.format(item[py::int_(0)], item[py::int_(1)]));
        }
        const docs::DocumentTexts texts = docs::document_texts(equals(language, "zh"));
        py::object system = text(texts.before_title) + py::str(title) +
                            text(texts.before_description) + py::str(description) +
                            text(texts.requirements);
        const docs::DocumentFrameTexts frame = docs::document_frame_texts(english);
        py::object user = text(frame.prefix) + py::str("\n\n") +
                          py::str("\n").attr("join")(blocks) + py::str("\n\n") + all_context +
                          text(frame.closing);

        py::object result =
            ask_service(client, system, user, 0.5,
                        message("auto_doc_gen_generating_doc", interop::printable(title)));
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) return py::none();
        py::object content = reply.content;
        py::object trimmed = content.attr("strip")();
        // A blank reply is no document: a heading alone would pass for a finished one.
        if (!py::bool_(trimmed)) return py::none();
        if (!py::bool_(trimmed.attr("startswith")("#"))) {
            content = py::str("# ") + py::str(title) + py::str("\n\n") + content;
        }
        return content.attr("strip")();
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        print_error(error);
        return py::none();
    }
}

// ---------------------------------------------------------------------------------------------
// The run

// A plan entry or a file list that this document cannot use: the document fails with the error
// line and the run goes on with the next one.
struct DocumentFailure {
    py::object reason;
};

// `entry[key]` when the entry is a JSON object holding the key, else `fallback`.
py::object entry_value(const py::handle& entry, std::string_view key, const py::object& fallback) {
    if (!PyDict_Check(entry.ptr())) return fallback;
    return get(entry, key, fallback);
}

struct PlanKeys {
    const char* number;
    const char* filename;
    const char* title;
    const char* description;
};

PlanKeys plan_keys(bool english) {
    if (english) return {"number", "filename", "title", "description"};
    return {"序号", "文件名", "文档标题", "说明"};
}

void print_plan(const py::list& planned, bool chinese, const docs::RunTexts& texts) {
    interop::print(text(texts.plan_size).format(py::len(planned)));
    const PlanKeys keys = plan_keys(!chinese);
    const py::str unknown("?");
    for (py::handle entry : py::tuple(planned)) {
        interop::print(py::str("  {}. {} - {}")
                           .format(interop::printable(entry_value(entry, keys.number, unknown)),
                                   interop::printable(entry_value(entry, keys.filename, unknown)),
                                   interop::printable(entry_value(entry, keys.title, unknown))));
        interop::print(text(texts.description_label) +
                       interop::printable(entry_value(entry, keys.description, py::str(""))));
    }
}

// The name a document is written under: its parts below the documents folder, in the
// file-system encoding, and their joined form, which tells the names of one run apart.
struct DocumentName {
    std::vector<std::string> parts;
    std::string joined;
};

std::string joined_parts(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += "/";
        joined += part;
    }
    return joined;
}

// The planned name when it is usable, else the numbered one; a name already written in this run
// gets its first numbered variant that is not, so no document of the run replaces another.
DocumentName document_name(const py::handle& doc_info, bool english, std::size_t position,
                           const std::set<std::string>& written) {
    std::vector<std::string> parts{docs::numbered_document_name(position)};
    py::object planned = entry_value(doc_info, english ? "filename" : "文件名", py::none());
    if (PyUnicode_Check(planned.ptr())) {
        if (std::optional<std::string> bytes =
                interop::fs_path(planned, "filename", /*lenient=*/false)) {
            if (auto usable = docs::document_name_parts(*bytes)) parts = std::move(*usable);
        }
    }
    DocumentName name{parts, joined_parts(parts)};
    // Each variant tried is another name; the run has written fewer names than it has entries.
    for (std::size_t number = 2; written.count(name.joined) != 0; ++number) {
        name.parts.back() = docs::numbered_variant(parts.back(), number);
        name.joined = joined_parts(name.parts);
    }
    return name;
}

// Writes the document under `name` and returns its path. The file system may still refuse the
// name (a folder or a file in the way, a name too long for it): the document then fails alone,
// and the folders made for it are removed again.
py::object write_document(const py::object& docs_dir, const DocumentName& name,
                          const py::object& documentation) {
    docs::DocumentFolders folders(interop::fs_bytes(docs_dir));
    py::object doc_path = docs_dir / interop::fs_text(name.joined);
    try {
        interop::release_gil([&](base::Interrupt&) { folders.make(name.parts); });
        interop::replace_text_file(documentation, doc_path);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        throw DocumentFailure{py::str(error.value())};
    }
    folders.keep();
    return doc_path;
}

// The documents folder with the folder that holds it, both made as plain folders.
void make_documents_folder(const py::object& docs_dir) {
    py::object holder = docs_dir.attr("parent");
    holder.attr("parent").attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    const std::string holder_path = interop::fs_bytes(holder);
    const std::string docs_path = interop::fs_bytes(docs_dir);
    interop::release_gil([&](base::Interrupt&) {
        // Only the assistant's own working folder is made to ignore itself.
        if (base::path_name(holder_path) == ".zevo") {
            base::prepare_working_folder(holder_path);
        } else {
            base::ensure_plain_directory(holder_path);
        }
        base::ensure_plain_directory(docs_path);
    });
}

// A file list from a reply that the run can read: a list of path texts.
void require_path_list(const py::object& files) {
    bool usable = PyList_CheckExact(files.ptr());
    if (usable) {
        for (py::handle path : py::tuple(files)) {
            if (!PyUnicode_Check(path.ptr()) ||
                PyUnicode_FindChar(path.ptr(), 0, 0, PyUnicode_GET_LENGTH(path.ptr()), 1) != -1) {
                usable = false;
                break;
            }
        }
    }
    if (!usable)
        throw DocumentFailure{py::str("the file list in the reply is not a list of paths")};
}

// The summary of a round's paths: the first three, then "..." when there are more.
py::object chosen_summary(const py::list& files) {
    py::object summary = py::str(", ").attr("join")(files[py::slice(0, 3, 1)]);
    if (py::len(files) > 3) summary = summary + py::str("...");
    return interop::printable(summary);
}

// How many of a round's files were read. A file that could not be read maps to its failure text
// and is left out of the object's cache, which tells the two apart.
std::size_t count_read(const py::object& self, const py::object& file_contents) {
    py::object cache = self.attr("file_cache");
    std::size_t read = 0;
    for (py::handle path : py::list(file_contents)) {
        if (cache.contains(path)) ++read;
    }
    return read;
}

// One document: its file rounds, the final reading within the budget, the request and the
// writing. Its name is added to `generated` when it was written.
void generate_one(const py::object& self, const py::object& doc_info, std::size_t position,
                  const py::object& file_list, const py::object& language, py::list& generated,
                  std::set<std::string>& written) {
    const bool english = equals(language, "en");
    py::str doc_title = interop::printable(
        entry_value(doc_info, english ? "title" : "文档标题", text(docs::kUnknownDocument)));
    interop::print(py::str("\n") + rule());
    interop::print(message("auto_doc_gen_generating_doc", doc_title));
    interop::print(rule());
    if (!PyDict_CheckExact(doc_info.ptr())) {
        throw DocumentFailure{py::str("the plan entry is not a JSON object")};
    }

    py::list all_files;
    py::object all_context = py::str("");
    const py::object budget = self.attr("MAX_CONTEXT_TOKENS");
    for (std::size_t iteration = 1; iteration <= kMaxFileRounds; ++iteration) {
        py::object result = self.attr("_ask_ai_for_files")(doc_info, file_list, iteration);
        if (result.is_none()) break;
        py::tuple pair(result);
        if (pair.size() != 2) {
            interop::raise(PyExc_ValueError,
                           "expected a pair of the chosen files and the need-more flag");
        }
        py::object selected = pair[0];
        py::object need_more = pair[1];
        if (selected.is_none() || !py::bool_(selected)) break;
        require_path_list(selected);
        py::list selected_files = selected;

        interop::print(py::str("\n") +
                       message("auto_doc_gen_requesting_files", chosen_summary(selected_files)));
        interop::print(message("auto_doc_gen_reading_files"));
        py::object file_contents = self.attr("_read_files")(selected_files);
        interop::print(message("auto_doc_gen_files_read", count_read(self, file_contents)));
        py::object total_context =
            py::str("\n\n").attr("join")(file_contents.attr("values")()) + all_context;
        py::object context_tokens = self.attr("_estimate_tokens")(total_context);
        interop::print(message("auto_doc_gen_context_size", context_tokens));
        if (context_tokens > budget) {
            // Shows how far the chosen files overshoot; the texts sent are read and cut below.
            self.attr("_trim_context")(file_contents,
                                       budget - self.attr("_estimate_tokens")(all_context));
        }
        for (py::handle path : py::tuple(selected_files)) all_files.append(path);
        all_context = all_context + text(docs::kViewedFilesHeading) +
                      py::str("\n").attr("join")(selected_files);
        if (!py::bool_(need_more)) break;
    }
    if (py::len(all_files) == 0) {
        interop::print(text(docs::kNoFilesSkipped));
        return;
    }

    // Each path once, in the order first chosen.
    py::dict seen;
    for (py::handle path : all_files) seen[path] = py::none();
    py::list distinct(seen);
    py::object final_contents = self.attr("_read_files")(distinct);
    final_contents = self.attr("_trim_context")(final_contents, budget);
    py::object documentation =
        self.attr("_generate_document")(doc_info, final_contents, all_context);
    if (documentation.is_none() || !py::bool_(documentation)) {
        interop::print(text(kFailed) + message("auto_doc_gen_error", text(docs::kDocumentFailed)));
        return;
    }

    const DocumentName name = document_name(doc_info, english, position, written);
    py::object doc_path = write_document(self.attr("docs_dir"), name, documentation);
    written.insert(name.joined);
    interop::print(text(kDone) + message("auto_doc_gen_doc_complete", doc_title));
    interop::print(py::str("  ") + message("auto_doc_gen_saved_to", interop::printable(doc_path)));
    generated.append(interop::fs_text(name.joined));
}

bool run_all(const dialogue::PythonConsole& console, const py::object& self) {
    py::object docs_dir = self.attr("docs_dir");
    make_documents_folder(docs_dir);
    interop::print(py::str("\n") +
                   message("auto_doc_gen_dir_created", interop::printable(docs_dir)));
    py::object file_list = self.attr("_get_file_list")();
    py::object language = global("get_language")();
    const bool chinese = equals(language, "zh");
    const docs::RunTexts texts = docs::run_texts(chinese);

    interop::print(py::str("\n") + rule());
    interop::print(text(texts.step_one));
    interop::print(rule());
    py::object planned = self.attr("_ask_ai_to_plan_docs")(file_list);
    if (planned.is_none() || !py::bool_(planned)) {
        interop::print(text(texts.planning_failed));
        return false;
    }
    interop::require_list(planned, "planned_docs");
    py::list planned_docs = planned;
    print_plan(planned_docs, chinese, texts);
    console.ask_text(text(texts.enter_prompt));

    py::list generated;
    interop::print(py::str("\n") + rule());
    interop::print(text(texts.step_two));
    interop::print(rule());
    std::set<std::string> written;
    std::size_t position = 0;
    for (py::handle entry : py::tuple(planned_docs)) {
        ++position;
        try {
            generate_one(self, py::reinterpret_borrow<py::object>(entry), position, file_list,
                         language, generated, written);
        } catch (const DocumentFailure& failure) {
            interop::print(text(kFailed) +
                           message("auto_doc_gen_error", interop::printable(failure.reason)));
        }
    }

    interop::print(py::str("\n") + rule());
    interop::print(message("auto_doc_gen_all_complete"));
    interop::print(message("auto_doc_gen_total_docs", py::len(generated)));
    interop::print(rule());
    if (py::len(generated) == 0) return false;
    interop::print(text(docs::kGeneratedHeading));
    for (py::handle name : generated) interop::print(py::str("  - ") + interop::printable(name));
    interop::print(text(docs::kLocationLabel) + interop::printable(docs_dir));
    return true;
}

bool generate_all_docs(py::object self) {
    const dialogue::PythonConsole console(g_module);
    // The listing and every reading of the run share what git ignores.
    const listing_binding::ListingRequest request(self);
    const RefusalsNamedOnce refusals;
    try {
        return run_all(console, self);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) {
            interop::print(py::str("\n\n") + message("auto_doc_gen_cancelled"));
            return false;
        }
        if (!interop::is_ordinary(error)) throw;
        print_error(error);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The entry dialogue

void run_docset_planner() {
    const dialogue::PythonConsole console(g_module);
    // No handler here: an error before the generation, and Ctrl-C at the question, reach the
    // launcher; the generation handles its own.
    console.print(py::str("\n") + rule());
    console.say_with("auto_doc_gen_title");
    console.print(rule());
    console.say_after("\n", "auto_doc_gen_subtitle");
    console.say_after("\n", "auto_doc_gen_warning");
    const docs::DialogueNotes notes = docs::dialogue_notes(equals(global("get_language")(), "zh"));
    console.print(py::str("\n") + text(notes.heading));
    for (std::string_view note : notes.notes) console.print(text(note));

    py::object choice = console.ask_text(py::str("\n") + console.message("auto_doc_gen_confirm"))
                            .attr("strip")()
                            .attr("lower")();
    if (py::bool_(choice) && !equals(choice, "y") && !equals(choice, "yes")) {
        console.say_after("\n", "auto_doc_gen_cancelled");
        return;
    }
    console.say_after("\n", "auto_doc_gen_starting");
    py::object generator = global("DocsetPlanner")();
    generator.attr("generate_all_docs")();
}

py::object make_planner_class(py::module_& m) {
    py::object cls =
        interop::plain_class(m, "DocsetPlanner", "自主文档生成器 - AI自主分析并生成完整文档集");
    cls.attr("MAX_CONTEXT_TOKENS") = 100000;
    cls.attr("TOKEN_PER_CHAR") = 0.25;
    interop::def_method(cls, "__init__", nullptr, &init, py::arg("self"));
    interop::def_method(cls, "_load_gitignore", "加载.gitignore规则", &load_gitignore,
                        py::arg("self"));
    interop::def_method(cls, "_get_file_list", "获取项目文件列表及元数据", &get_file_list,
                        py::arg("self"));
    interop::def_method(cls, "_extract_definitions", "提取文件中的函数、类定义",
                        &extract_definitions, py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "_format_file_list", "格式化文件列表为AI可读文本", &format_file_list,
                        py::arg("self"), py::arg("file_list"));
    interop::def_method(cls, "_read_files", "读取文件内容（使用缓存）", &read_files,
                        py::arg("self"), py::arg("file_paths"));
    interop::def_method(cls, "_estimate_tokens", "估算文本的token数", &estimate_tokens,
                        py::arg("self"), py::arg("text"));
    interop::def_method(cls, "_trim_context", "精简上下文以适应token限制", &trim_context,
                        py::arg("self"), py::arg("file_contents"), py::arg("max_tokens"));
    interop::def_method(cls, "_ask_ai_to_plan_docs", "第一步：让AI分析项目并规划需要生成哪些文档",
                        &ask_ai_to_plan_docs, py::arg("self"), py::arg("file_list"));
    interop::def_method(cls, "_ask_ai_for_files", "让AI自主选择需要查看的文件", &ask_ai_for_files,
                        py::arg("self"), py::arg("doc_info"), py::arg("file_list"),
                        py::arg("iteration") = 1);
    interop::def_method(cls, "_generate_document", "生成单个文档", &generate_document,
                        py::arg("self"), py::arg("doc_info"), py::arg("file_contents"),
                        py::arg("all_context") = "");
    interop::def_method(cls, "generate_all_docs", "生成所有文档", &generate_all_docs,
                        py::arg("self"));
    return cls;
}

}  // namespace

PYBIND11_MODULE(docset_planner, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() = "\n自主项目文档生成器\nAI自主分析项目并生成完整文档集\n";

    m.attr("os") = py::module_::import("os");
    m.attr("json") = py::module_::import("json");
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    m.attr("pathspec") = py::module_::import("pathspec");
    m.attr("create_chat_link") = interop::import_from("chat_link", "create_chat_link");
    m.attr("t") = interop::import_from("lingo", "t");
    m.attr("get_language") = interop::import_from("lingo", "get_language");
    m.attr("loading_context") = interop::import_from("spinner_kit", "loading_context");
    m.attr("RemarkHarvester") = interop::import_from("remark_harvester", "RemarkHarvester");

    py::object cls = make_planner_class(m);
    m.attr("DocsetPlanner") = cls;
    // The listing extracts definitions natively unless this method is replaced.
    g_genuine.remember(cls, {kDefinitionsMethod});

    m.def("run_docset_planner", &run_docset_planner, "运行自主文档生成器");
}
