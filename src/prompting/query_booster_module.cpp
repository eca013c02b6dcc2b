// query_booster: the prompt assistant's engine. It lists the project, lets the AI service choose
// the files that matter for a task, reads them and asks for one of seven kinds of answer: an
// enhanced task prompt, an answer to a question, a review of the pending diff or a code search.
// Its dialogue, `run_query_booster`, asks for the task and the mode and then copies, saves as
// Markdown or retries the answer; the file-name safety and the screen form of an answer are
// plain C++ (answer_files).
//
// The listing, the `.gitignore` loader and the reading of chosen files are the shared project
// listing's (docs/listing) with this engine's own rules; the AI requests go through the shared
// request helper on this module's own globals (the chat client, the spinner, the catalogue),
// looked up at call time so that a launcher or a test can replace them.
#include "interop/interop.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/terminal_text.hpp"
#include "boundary/chosen_files.hpp"
#include "boundary/sent_text.hpp"
#include "catalogue/language_binding.hpp"
#include "dialogue/python_console.hpp"
#include "docs/listing/listing_binding.hpp"
#include "interop/ai_request.hpp"
#include "interop/clipboard.hpp"
#include "interop/genuine.hpp"
#include "prompting/answer_files.hpp"
#include "prompting/booster_prompts.hpp"
#include "prompting/project_tree.hpp"
#include "prompting/skipped_names.hpp"

namespace {

using interop::from_utf8;

interop::ModuleGlobals g_module;
// QueryBooster as defined here, with its own definition extraction: the listing extracts
// definitions natively while an object's method is this one.
interop::GenuineMethods g_genuine;

constexpr const char* kDefinitionsMethod = "_extract_definitions_from_file";
constexpr std::size_t kMaxReadFiles = 8;

py::object global(const char* name) { return g_module.get(name); }

template <typename... Args>
py::object message(const char* key, Args&&... args) {
    return g_module.message(key, std::forward<Args>(args)...);
}

py::str text(std::string_view utf8) { return from_utf8(utf8); }

// The language of the instructions: Chinese only for exactly "zh".
bool chinese() { return global("get_language")().equal(py::str("zh")); }

// `"".join(pieces)`.
py::str joined(const py::list& pieces, const char* separator = "") {
    return py::str(separator).attr("join")(pieces);
}

// The items of a mapping, as pairs held by a tuple of their own.
py::tuple items_of(const py::handle& mapping) {
    return interop::tuple_copy(mapping.attr("items")());
}

// A reply stripped of white space and of a code fence around it: the opening fence line (with
// any language tag) when the text begins with three backquotes and has a line feed, then the
// last three backquotes and what follows them when the text ends with them.
py::object without_fence(py::object reply) {
    static const py::str kFence("```");
    py::object cleaned = reply.attr("strip")();
    if (py::bool_(cleaned.attr("startswith")(kFence))) {
        py::ssize_t line_feed = cleaned.attr("find")("\n").cast<py::ssize_t>();
        if (line_feed != -1) cleaned = cleaned[py::slice(line_feed + 1, PY_SSIZE_T_MAX, 1)];
    }
    if (py::bool_(cleaned.attr("endswith")(kFence))) {
        py::ssize_t last = cleaned.attr("rfind")(kFence).cast<py::ssize_t>();
        cleaned = cleaned[py::slice(0, last, 1)];
    }
    return cleaned.attr("strip")();
}

// ---------------------------------------------------------------------------------------------
// Construction and the listing

void init(py::object self) { listing_binding::set_up_listing_owner(self, g_module); }

py::object load_gitignore(py::object self) {
    return listing_binding::load_owner_gitignore(self, g_module);
}

py::list extract_definitions(py::object, py::object file_path) {
    return listing_binding::file_definitions(file_path, listing::prompt_definitions());
}

// How this engine lists the project; its reading of chosen files follows the same rules.
listing_binding::ListingStyle listing_style(prompting::UnskippedDirectories& directories) {
    return {.directories = directories,
            .definitions = listing::prompt_definitions(),
            .definitions_method = kDefinitionsMethod,
            .genuine = g_genuine,
            .prune_ignored_directories = true,
            .sorted_by_path = true,
            .module = &g_module};
}

py::list get_file_list(py::object self) {
    prompting::UnskippedDirectories directories;
    return listing_binding::file_entries(self, global("RemarkHarvester"),
                                         listing_style(directories));
}

// ---------------------------------------------------------------------------------------------
// The project tree

py::str generate_project_tree(py::object self) {
    py::object current_dir = self.attr("current_dir");
    const listing_binding::IgnoreTest listing_ignore =
        listing_binding::listing_ignore_test(self, current_dir);
    const std::string root = interop::fs_bytes(current_dir);
    // Names go to the AI service: bytes that are not UTF-8 and control characters are written
    // escaped, so that the request can always be sent and no name adds a line of its own.
    py::str root_line =
        text(boundary::escaped_name(interop::fs_bytes(current_dir.attr("name")))) + py::str("/");

    // Within a request the tree is drawn after the listing, and a name its answer never saw (a
    // file made since) is judged as a reading judges it. Such names are gathered while drawing,
    // git is asked about all of them at once, and the tree is drawn again: a tree of names the
    // answer knows is drawn once and asks git nothing more.
    const bool in_request = listing_binding::ListingRequest::of(self) != nullptr;
    std::optional<listing_binding::IgnoreTest> reading_ignore;
    const listing_binding::IgnoreTest* ignore = &listing_ignore;
    bool gathering = in_request;
    std::vector<std::string> unknown;

    interop::PendingError pending;
    const std::function<bool(std::string_view)> ignored = [&](std::string_view relative) {
        const bool out = ignore->matches_in_native_work(relative, pending);
        if (!out && gathering && !ignore->known_for_reading(relative)) {
            unknown.emplace_back(relative);
        }
        return out;
    };
    // A link is drawn with its contents only when it leads to a directory the drawing enters
    // itself: the rule of the listing and of the reading of chosen files.
    prompting::UnskippedDirectories directories;
    // The tree draws names: no file's contents are judged by its rules.
    const boundary::ListingRules rules = listing_binding::listing_rules(
        root, directories, ignored, /*ignored_directories_pruned=*/true, &listing_ignore,
        listing_binding::Judged::names);
    // Nothing inside `.git` is drawn, wherever the engine started.
    const std::function<bool(std::string_view)> left_out = [&](std::string_view relative) {
        return rules.in_git_folder(relative) || ignored(relative);
    };
    // The directories the listing enters are the ones whose contents are drawn.
    boundary::EnteredDirectories entered(rules);
    const auto draw = [&] {
        return interop::release_gil(pending, [&](base::Interrupt& interrupt) {
            return prompting::draw_tree(
                root, left_out, entered,
                [&](std::string_view real_target, std::string_view real_root) {
                    return boundary::link_target_refusal(real_target, real_root, rules,
                                                         /*directory=*/true) ==
                           boundary::ChosenFile::Verdict::read;
                },
                interrupt);
        });
    };
    std::string lines = draw();
    if (!unknown.empty()) {
        gathering = false;
        listing_ignore.ask_about(unknown);
        reading_ignore.emplace(listing_ignore.for_reading());
        ignore = &*reading_ignore;
        lines = draw();
    }
    if (lines.empty()) return root_line;
    return root_line + py::str("\n") + text(lines);
}

// ---------------------------------------------------------------------------------------------
// Stage one: the AI service chooses the files

py::str format_file_list(py::object, py::object file_list) {
    interop::require_list(file_list, "file_list");
    const prompting::ListingLabels& labels = prompting::listing_labels();
    const py::str path_label = text(labels.path);
    py::list blocks;
    for (py::handle info : interop::tuple_copy(file_list)) {
        py::list lines;
        // A name is written escaped: a line feed in it would add a line of its own.
        lines.append(path_label + interop::sent_name(info[py::str("path")]));
        py::object definitions = info.attr("get")("definitions");
        if (py::bool_(definitions)) {
            lines.append(text(labels.definitions) + joined(definitions, ", "));
        }
        py::object comments = info.attr("get")("comments");
        if (py::bool_(comments)) lines.append(text(labels.comments) + joined(comments, " | "));
        blocks.append(joined(lines, "\n"));
    }
    return joined(blocks, "\n\n");
}

py::object ask_ai_for_files(py::object self, py::object user_prompt, py::object file_list) {
    interop::require_str(user_prompt, "user_prompt");
    interop::require_list(file_list, "file_list");
    py::object json = global("json");
    try {
        py::object client = global("create_chat_link")();
        py::str language_line = text(prompting::selection_language_line(chinese()));
        py::object listing = self.attr("_format_file_list_for_ai")(file_list);

        py::object system =
            text(prompting::selection_instruction()) + language_line + py::str("\n");
        const prompting::SelectionRequest& request = prompting::selection_request();
        py::object user = text(request.before_task) + user_prompt + text(request.before_listing) +
                          listing + text(request.closing);
        py::dict options;
        options["temperature"] = 0.3;
        py::object result = interop::ask(
            client, interop::chat_messages({{"system", system}, {"user", user}}), options);

        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) {
            interop::print(message("ai_response_error"));
            return py::none();
        }
        py::object parsed = json.attr("loads")(without_fence(reply.content));
        py::object files = parsed.attr("get")("files", py::list());
        if (!py::bool_(files)) {
            interop::print(message("query_booster_no_files_selected"));
            return py::none();
        }
        interop::require_list(files, "files");
        return files;
    } catch (py::error_already_set& error) {
        if (error.matches(json.attr("JSONDecodeError"))) {
            interop::print(
                message("query_booster_json_parse_error", interop::printable(error.value())));
        } else if (interop::is_ordinary(error)) {
            interop::print(
                message("query_booster_analysis_error", interop::printable(error.value())));
        } else {
            throw;
        }
        return py::none();
    }
}

// ---------------------------------------------------------------------------------------------
// Reading the chosen files

py::dict read_files_content(py::object self, py::object file_paths) {
    interop::require_list(file_paths, "file_paths");
    py::tuple chosen = interop::tuple_copy(file_paths);
    if (chosen.size() > kMaxReadFiles) {
        interop::print(text("\n⚠️  ") + message("warning") + py::str(" ") +
                       message("query_booster_max_files_exceeded", chosen.size(), kMaxReadFiles));
        interop::print(text("ℹ️  ") + message("query_booster_reading_limited", kMaxReadFiles));
        chosen = chosen[py::slice(0, kMaxReadFiles, 1)];
    }
    prompting::UnskippedDirectories directories;
    const listing_binding::ListingStyle style = listing_style(directories);
    listing_binding::expect_chosen_files(self, chosen, style);
    py::dict contents;
    for (py::handle element : chosen) {
        // What the AI service sent may be anything: only a path text is looked at.
        if (!PyUnicode_Check(element.ptr())) continue;
        listing_binding::ChosenText read;
        try {
            read = listing_binding::read_chosen_file(self, element, style);
        } catch (py::error_already_set& error) {
            // A path the platform cannot even test (an embedded NUL, a name too long) is passed
            // over like a missing one.
            if (!interop::is_ordinary(error)) throw;
            continue;
        }
        using Kind = listing_binding::ChosenText::Kind;
        // A path the listing leaves out is passed over like one that names nothing.
        if (read.kind == Kind::skipped || read.kind == Kind::refused) continue;
        if (read.kind == Kind::failed) {
            interop::print(message("query_booster_read_file_error", interop::printable(element),
                                   interop::printable(read.value)));
            read.value = py::str("# ") + message("read_failed") + py::str(": ") + read.value;
        }
        contents[element] = read.value;
    }
    return contents;
}

// ---------------------------------------------------------------------------------------------
// Stage two: the answer

// "## path\n```\ntext\n```" for each file, joined with "\n".
py::str file_block(const py::object& file_contents) {
    const prompting::AnswerFrame& frame = prompting::answer_frame();
    const py::str heading = text(frame.file_heading);
    const py::str fence = text(frame.file_fence);
    const py::str end = text(frame.file_end);
    py::list entries;
    for (py::handle item : items_of(file_contents)) {
        entries.append(heading + item[py::int_(0)] + fence + item[py::int_(1)] + end);
    }
    return joined(entries, "\n");
}

py::object generate_enhanced_prompt(py::object self, py::object user_prompt,
                                    py::object file_contents, py::object mode,
                                    py::object git_diff) {
    interop::require_str(user_prompt, "user_prompt");
    interop::require_dict(file_contents, "file_contents");
    interop::require_str(mode, "mode");
    interop::require_str(git_diff, "git_diff");
    try {
        py::object client = global("create_chat_link")();
        const bool in_chinese = chinese();
        py::object project_tree = self.attr("_generate_project_tree")();
        py::str files = file_block(file_contents);

        const prompting::AnswerMode& chosen = prompting::answer_mode(interop::table_key(mode));
        const prompting::AnswerFrame& frame = prompting::answer_frame();
        py::object system = text(chosen.system) +
                            text(prompting::answer_language_line(in_chinese, chosen.writes_prompt));
        py::list user;
        user.append(text(chosen.request_heading));
        user.append(user_prompt);
        user.append(text(frame.before_tree));
        user.append(project_tree);
        user.append(text(frame.after_tree));
        if (chosen.shows_diff) {
            user.append(text(frame.before_diff));
            // The diff as it may leave the machine: environment files' lines withheld.
            user.append(interop::sent_diff(git_diff));
            user.append(text(frame.after_diff));
        }
        user.append(text(chosen.files_heading));
        user.append(files);
        user.append(text(chosen.closing));
        // The spinner shows `t` of its text: a text that is no key comes back as it is.
        py::object spinner_text =
            g_module.get("t")(chosen.spinner.empty() ? message("query_booster_generating")
                                                     : py::object(text(chosen.spinner)));

        py::dict options;
        options["temperature"] = 0.7;
        py::object result = interop::ask_under_spinner(
            g_module, client, interop::chat_messages({{"system", system}, {"user", joined(user)}}),
            options, spinner_text);
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) {
            interop::print(message("ai_response_error"));
            return py::none();
        }
        return reply.content.attr("strip")();
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        interop::print(
            message("query_booster_generation_error", interop::printable(error.value())));
        return py::none();
    }
}

py::object enhance_prompt(py::object self, py::object user_prompt, py::object mode) {
    interop::require_str(user_prompt, "user_prompt");
    interop::require_str(mode, "mode");
    // The listing, the reading and the tree of one request share what git ignores.
    const listing_binding::ListingRequest request(self);
    py::object file_list = self.attr("_get_file_list")();
    py::object selected = self.attr("_ask_ai_for_files")(user_prompt, file_list);
    if (selected.is_none() || !py::bool_(selected)) return py::none();
    py::object contents = self.attr("_read_files_content")(selected);
    return self.attr("_generate_enhanced_prompt")(user_prompt, contents, mode);
}

// ---------------------------------------------------------------------------------------------
// The dialogue

py::str rule() { return py::str(std::string(60, '=')); }

bool equals(const py::handle& value, const char* literal) { return value.equal(py::str(literal)); }

// A diff worth reviewing: a text with something in it besides white space.
bool has_changes(const py::handle& diff) {
    return PyUnicode_Check(diff.ptr()) && py::bool_(diff.attr("strip")());
}

struct ModeEntry {
    const char* answer;
    const char* mode;  // nullptr: the hand-over to the documentation generator
    const char* menu_key;
};

constexpr ModeEntry kModes[] = {
    {"1", "detailed", "query_booster_mode_detailed"},
    {"2", "concise", "query_booster_mode_concise"},
    {"3", "question", "query_booster_mode_question"},
    {"4", "question_concise", "query_booster_mode_question_concise"},
    {"5", "diff_review", "query_booster_mode_diff_review"},
    {"6", "diff_review_concise", "query_booster_mode_diff_review_concise"},
    {"7", "code_search", "query_booster_mode_code_search"},
    {"8", nullptr, "query_booster_mode_docs_writer"},
};

bool is_review(const ModeEntry& entry) {
    return entry.mode != nullptr && std::string_view(entry.mode).starts_with("diff_review");
}

void show_mode_menu(const dialogue::PythonConsole& console) {
    console.say_after("\n", "query_booster_mode_selection");
    for (const ModeEntry& entry : kModes) {
        console.print(py::str("{}. ").format(entry.answer) + console.message(entry.menu_key));
    }
}

// Asks until the answer names an entry; an empty answer is the first.
const ModeEntry& ask_mode(const dialogue::PythonConsole& console) {
    while (true) {
        py::object answer =
            console
                .ask_text(py::str("\n") + console.message("query_booster_mode_prompt") +
                          py::str(" [1/2/3/4/5/6/7/8]: "))
                .attr("strip")();
        if (equals(answer, "")) return kModes[0];
        for (const ModeEntry& entry : kModes) {
            if (equals(answer, entry.answer)) return entry;
        }
        console.say_with("invalid_choice");
    }
}

// The staged diff, else the unstaged one, else nothing; with the first pass's messages when
// `report` is set.
std::optional<py::object> pending_diff(const dialogue::PythonConsole& console, bool report) {
    py::object staged = global("get_staged_changes")();
    if (has_changes(staged)) {
        if (report) console.say_with("query_booster_found_staged_changes");
        return staged;
    }
    if (report) console.say_with("query_booster_no_staged_changes");
    py::object unstaged = global("get_unstaged_changes")();
    if (has_changes(unstaged)) {
        if (report) console.say_with("query_booster_found_unstaged_changes");
        return unstaged;
    }
    return std::nullopt;
}

void copy_answer(const dialogue::PythonConsole& console, const py::object& answer) {
    try {
        interop::copy_to_clipboard(answer);
        console.say_with("query_booster_copied");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        console.say_with("query_booster_pyperclip_not_installed");
        console.say_with("query_booster_manual_copy");
    }
}

// The name the AI service proposes for the answer file, cleaned of its code fence and of
// anything that could name another place; nothing when no name came back.
std::optional<std::string> proposed_answer_name(const py::object& answer) {
    try {
        py::object client = global("create_chat_link")();
        py::object system = text(prompting::answer_name_instruction()) +
                            text(prompting::answer_name_language_line(chinese()));
        const prompting::AnswerNameRequest& request = prompting::answer_name_request();
        py::object user =
            text(request.opening) + answer[py::slice(0, 500, 1)] + text(request.closing);
        py::dict options;
        options["temperature"] = 0.3;
        py::object result = interop::ask(
            client, interop::chat_messages({{"system", system}, {"user", user}}), options);
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) return std::nullopt;
        return prompting::safe_answer_name(interop::to_utf8(without_fence(reply.content)));
    } catch (py::error_already_set& error) {
        // The user asked to keep this answer: a failed name request must not lose it.
        if (!interop::is_ordinary(error)) throw;
        return std::nullopt;
    }
}

struct SavedAnswer {
    std::string name;
    base::CreatedFile file;
};

// Writes the answer to a new file named `name` (or its first free numbered variant) in
// `directory`; an existing file is never touched.
SavedAnswer save_new_answer_file(const std::string& directory, const std::string& name,
                                 const std::string& document) {
    constexpr std::size_t kAttempts = 1000;
    auto path_of = [&](std::size_t number) {
        return directory + "/" + prompting::numbered_answer_name(name, number);
    };
    base::CreatedFile file = interop::release_gil(
        [&](base::Interrupt&) { return base::CreatedFile(path_of, kAttempts, document); });
    return {prompting::numbered_answer_name(name, file.index()), std::move(file)};
}

void delete_saved_answer(const dialogue::PythonConsole& console, SavedAnswer& saved) {
    try {
        bool removed = interop::release_gil([&](base::Interrupt&) { return saved.file.remove(); });
        if (removed) {
            console.say_with("query_booster_md_deleted", interop::printable(from_utf8(saved.name)));
        } else {
            console.say_with("query_booster_md_delete_error",
                             interop::printable(interop::fs_text(saved.file.path())) +
                                 py::str(": another file has taken its place; it was kept"));
        }
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        console.say_with("query_booster_md_delete_error", interop::printable(error.value()));
    }
}

void save_answer(const dialogue::PythonConsole& console, const py::object& answer) {
    std::optional<std::string> proposed = proposed_answer_name(answer);
    // The interpreter's own encoding error for a text no UTF-8 file can hold.
    const std::string document =
        prompting::answer_document(std::string(py::bytes(py::str(answer).attr("encode")("utf-8"))));
    const std::string directory = interop::working_directory();
    std::optional<SavedAnswer> saved;
    if (proposed) {
        try {
            saved.emplace(save_new_answer_file(directory, *proposed, document));
        } catch (py::error_already_set& error) {
            // A name the file system refuses: the answer goes under the default name instead.
            if (!interop::is_ordinary(error)) throw;
        }
    }
    if (!saved) {
        console.print(text(prompting::default_answer_name_notice()));
        saved.emplace(
            save_new_answer_file(directory, std::string(prompting::kDefaultAnswerName), document));
    }
    console.say_with("query_booster_saved_as_md", interop::printable(from_utf8(saved->name)));

    console.say_after("\n", "query_booster_md_saved_action");
    console.say_after("1. ", "query_booster_md_delete_after_read");
    console.say_after("2. ", "query_booster_md_keep");
    while (true) {
        py::object choice =
            console
                .ask_text(py::str("\n") + console.message("query_booster_md_action_prompt") +
                          py::str(" [1/2]: "))
                .attr("strip")();
        if (equals(choice, "1")) {
            delete_saved_answer(console, *saved);
            return;
        }
        if (equals(choice, "2") || equals(choice, "")) return;
        console.say_with("invalid_choice");
    }
}

// A new answer from a new task text and mode; nothing when the dialogue has ended instead.
std::optional<py::object> retry(const dialogue::PythonConsole& console, const py::object& enhancer,
                                const py::object& user_prompt) {
    console.say_after("\n", "query_booster_retry_prompt");
    py::object new_prompt =
        console.ask_text(console.message("query_booster_new_prompt_label") + py::str(" "))
            .attr("strip")();
    py::object retry_prompt = py::bool_(new_prompt) ? new_prompt : user_prompt;
    show_mode_menu(console);
    const ModeEntry& mode = ask_mode(console);
    if (mode.mode == nullptr) {
        global("run_docs_writer")();
        return std::nullopt;
    }
    console.say_after("\n", "query_booster_retrying");

    // The listing, the reads and the tree of the answer share one answer from git.
    const listing_binding::ListingRequest request(enhancer);
    py::object file_list = enhancer.attr("_get_file_list")();
    py::object selected = enhancer.attr("_ask_ai_for_files")(retry_prompt, file_list);
    if (selected.is_none()) selected = py::list();
    py::object contents = enhancer.attr("_read_files_content")(selected);
    if (!py::bool_(contents)) {
        console.say_with("query_booster_retry_failed");
        return std::nullopt;
    }
    py::object git_diff = py::str("");
    if (is_review(mode)) git_diff = pending_diff(console, /*report=*/false).value_or(git_diff);
    py::object answer =
        enhancer.attr("_generate_enhanced_prompt")(retry_prompt, contents, mode.mode, git_diff);
    if (answer.is_none() || !py::bool_(answer)) {
        console.say_with("query_booster_retry_failed");
        return std::nullopt;
    }
    return answer;
}

void result_loop(const dialogue::PythonConsole& console, const py::object& enhancer,
                 const py::object& user_prompt, py::object answer) {
    while (true) {
        console.print(py::str("\n") + rule());
        console.say_with("query_booster_result");
        console.print(rule());
        console.print(interop::printable(answer));
        console.print(py::str("\n") + rule());
        py::object choice =
            console
                .ask_text(py::str("\n") + console.message("query_booster_action_prompt") +
                          py::str(" [Y/n/t/r]: "))
                .attr("strip")()
                .attr("lower")();
        if (equals(choice, "y") || equals(choice, "yes") || equals(choice, "")) {
            copy_answer(console, answer);
            return;
        }
        if (equals(choice, "n") || equals(choice, "no")) {
            console.say_with("query_booster_cancelled");
            return;
        }
        if (equals(choice, "t")) {
            save_answer(console, answer);
            return;
        }
        if (equals(choice, "r")) {
            std::optional<py::object> next = retry(console, enhancer, user_prompt);
            if (!next) return;
            answer = *next;
            continue;
        }
        console.say_with("invalid_choice");
    }
}

void run_dialogue(const dialogue::PythonConsole& console, const py::object& enhancer) {
    py::object user_prompt =
        console
            .ask_text(py::str("\n") + console.message("query_booster_prompt_label") + py::str(" "))
            .attr("strip")();
    if (!py::bool_(user_prompt)) {
        console.say_with("query_booster_empty_prompt");
        return;
    }
    show_mode_menu(console);
    const ModeEntry& mode = ask_mode(console);
    if (mode.mode == nullptr) {
        global("run_docs_writer")();
        return;
    }

    py::object answer;
    if (is_review(mode)) {
        console.say_after("\n", "query_booster_getting_git_diff");
        std::optional<py::object> git_diff = pending_diff(console, /*report=*/true);
        if (!git_diff) {
            console.say_with("query_booster_no_git_changes");
            return;
        }
        console.say_after("\n", "query_booster_diff_summary",
                          py::len(git_diff->attr("split")("\n")));
        const listing_binding::ListingRequest request(enhancer);
        py::object file_list = enhancer.attr("_get_file_list")();
        py::object selected = enhancer.attr("_ask_ai_for_files")(user_prompt, file_list);
        if (selected.is_none() || !py::bool_(selected)) {
            console.say_after("\n", "query_booster_failed");
            return;
        }
        py::object contents = enhancer.attr("_read_files_content")(selected);
        answer =
            enhancer.attr("_generate_enhanced_prompt")(user_prompt, contents, mode.mode, *git_diff);
    } else {
        answer = enhancer.attr("enhance_prompt")(user_prompt, mode.mode);
    }
    if (answer.is_none() || !py::bool_(answer)) {
        console.say_after("\n", "query_booster_failed");
        return;
    }
    result_loop(console, enhancer, user_prompt, answer);
}

void run_query_booster() {
    const dialogue::PythonConsole console(g_module);
    // Building the engine and the opening lines come before the handlers: their errors, and the
    // interrupt key pressed there, reach the caller.
    py::object enhancer = global("QueryBooster")();
    console.print(py::str("\n") + rule());
    console.say_with("query_booster_title");
    console.print(rule());
    console.say_with("query_booster_input_prompt");
    try {
        run_dialogue(console, enhancer);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) {
            console.say_after("\n", "program_cancelled");
        } else if (interop::is_ordinary(error)) {
            console.say_after("\n", "error_colon", interop::printable(error.value()));
        } else {
            throw;
        }
    }
}

py::object make_booster_class(py::module_& m) {
    py::object cls = interop::plain_class(
        m, "QueryBooster",
        "提示词增强引擎：由 AI "
        "从项目文件中选择相关文件，再生成增强提示词、回答、代码搜索或代码审查。");
    interop::def_method(cls, "__init__", "记录当前工作目录，加载 .gitignore，并创建注释提取器。",
                        &init, py::arg("self"));
    interop::def_method(cls, "_load_gitignore",
                        "把当前工作目录的 .gitignore 编译为 pathspec 匹配器；没有时返回 None。",
                        &load_gitignore, py::arg("self"));
    interop::def_method(cls, "_extract_definitions_from_file",
                        "提取源文件中的类和函数名（去重，最多 20 个）。", &extract_definitions,
                        py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "_get_file_list",
                        "遍历项目目录，返回带注释和定义信息的文件列表（按路径排序）。",
                        &get_file_list, py::arg("self"));
    interop::def_method(cls, "_generate_project_tree", "把项目目录画成文本树。",
                        &generate_project_tree, py::arg("self"));
    interop::def_method(cls, "_format_file_list_for_ai", "把文件列表格式化为发给 AI 的文本。",
                        &format_file_list, py::arg("self"), py::arg("file_list"));
    interop::def_method(cls, "_ask_ai_for_files", "让 AI 选择与任务相关的文件。", &ask_ai_for_files,
                        py::arg("self"), py::arg("user_prompt"), py::arg("file_list"));
    interop::def_method(cls, "_read_files_content",
                        "读取 AI 选择的文件内容（最多 8 "
                        "个，只读取项目列表会列出的文件；环境文件和超过 4 MiB 的文件不读取）。",
                        &read_files_content, py::arg("self"), py::arg("file_paths"));
    interop::def_method(cls, "_generate_enhanced_prompt",
                        "根据所选文件、项目结构和（审查模式下的）git diff 让 AI 生成回答。",
                        &generate_enhanced_prompt, py::arg("self"), py::arg("user_prompt"),
                        py::arg("file_contents"), py::arg("mode") = "detailed",
                        py::arg("git_diff") = "");
    interop::def_method(cls, "enhance_prompt", "完整流程：列出文件、AI 选择、读取并生成回答。",
                        &enhance_prompt, py::arg("self"), py::arg("user_prompt"),
                        py::arg("mode") = "detailed");
    return cls;
}

}  // namespace

PYBIND11_MODULE(query_booster, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() =
        "\n提示词增强引擎\n由 AI 选择相关的项目文件，生成增强提示词、回答、代码搜索或代码审查\n";

    listing_binding::bind_listing_names(m);
    m.attr("get_staged_changes") = interop::import_from("vcs_desk", "get_staged_changes");
    m.attr("get_unstaged_changes") = interop::import_from("vcs_desk", "get_unstaged_changes");
    m.attr("run_docs_writer") = interop::import_from("docs_writer", "run_docs_writer");

    py::object cls = make_booster_class(m);
    m.attr("QueryBooster") = cls;
    // The listing extracts definitions natively unless this method is replaced.
    g_genuine.remember(cls, {kDefinitionsMethod});

    m.def("run_query_booster", &run_query_booster,
          "运行提示词助手：输入任务并选择模式，由 AI 生成结果后可复制、保存为 Markdown 或重试。");
    m.def(
        "_main",
        [m] {
            static constexpr interop::ConsoleScript kScript = {
                "query_booster",
                "The prompt assistant for the project in the current directory: turns a task into "
                "an enhanced prompt, an answer, a code search or a review of the pending diff.",
                "ZEVO_LANG, AI_API_KEY, AI_API_URL, AI_MODEL (each else from the per-user "
                "settings file)"};
            return interop::run_console_script(kScript, [&] {
                catalogue::choose_language_for_main(m);
                g_module.get("run_query_booster")();
            });
        },
        "按 ZEVO_LANG 选择语言后运行提示词助手。");
}
