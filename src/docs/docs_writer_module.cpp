// docs_writer: one README, API or structure document written by the AI service from the project
// files it chose, then saved, copied or written again.
//
// The listing, the `.gitignore` loader and the reading of chosen files are the shared project
// listing's (docs/listing); the AI requests go through the shared request helper and the
// dialogue through the shared console, both on this module's own globals (the chat client, the
// spinner, the catalogue), looked up at call time so that a launcher or a test can replace them.
// What the dialogue shows of the AI service's words, of paths and of errors has its control
// characters made visible; what it saves or copies is the document as it came.
#include "interop/interop.hpp"

#include <string>
#include <string_view>

#include "dialogue/python_console.hpp"
#include "docs/doc_prompts.hpp"
#include "docs/listing/listing_binding.hpp"
#include "interop/ai_request.hpp"
#include "interop/clipboard.hpp"
#include "interop/genuine.hpp"
#include "interop/text_files.hpp"

namespace {

using interop::from_utf8;
using interop::table_key;

interop::ModuleGlobals g_module;
// DocsWriter as defined here, with its own definition extraction: the listing extracts
// definitions natively while an object's method is this one.
interop::GenuineMethods g_genuine;

constexpr const char* kDefinitionsMethod = "_extract_definitions_from_file";
constexpr std::size_t kMaxChosenFiles = 15;
constexpr std::string_view kFailed = "\n✗ ";
constexpr std::string_view kDone = "\n✓ ";
constexpr std::string_view kInfo = "\nℹ️  ";

py::object global(const char* name) { return g_module.get(name); }

// The catalogue text of `key`, filled with the arguments.
template <typename... Args>
py::object message(const char* key, Args&&... args) {
    return g_module.message(key, std::forward<Args>(args)...);
}

// Prints a status line: the mark, then the catalogue text.
template <typename... Args>
void status(std::string_view mark, const char* key, Args&&... args) {
    dialogue::PythonConsole(g_module).say_after(mark, key, std::forward<Args>(args)...);
}

py::str rule() { return py::str(std::string(60, '=')); }

// `value == literal`, with the interpreter's equality.
bool equals(const py::handle& value, const char* literal) { return value.equal(py::str(literal)); }

// One chat request under the spinner with the catalogue text of `spinner_key`.
py::object ask_service(const py::object& client, const py::list& messages, double temperature,
                       const char* spinner_key) {
    py::dict options;
    options["temperature"] = temperature;
    return interop::ask_under_spinner(g_module, client, messages, options, spinner_key);
}

// ---------------------------------------------------------------------------------------------
// DocsWriter

void init(py::object self) { listing_binding::set_up_listing_owner(self, g_module); }

py::object load_gitignore(py::object self) {
    return listing_binding::load_owner_gitignore(self, g_module);
}

// How the writer lists the project; its reading of chosen files follows the same rules.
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
    return listing_binding::file_list_text(file_list);
}

py::object ask_ai_for_files(py::object self, py::object doc_type, py::object file_list) {
    try {
        py::object client = global("create_chat_link")();
        py::object language = global("get_language")();
        const bool chinese = equals(language, "zh");
        const bool english = equals(language, "en");
        py::object formatted = self.attr("_format_file_list_for_ai")(file_list);

        py::str description =
            from_utf8(docs::document_type_description(table_key(doc_type), chinese));
        docs::SelectionTexts frame = docs::selection_system_texts(chinese);
        py::object system = from_utf8(frame.head) + description + from_utf8(frame.before_list) +
                            formatted + from_utf8(frame.instruction) +
                            from_utf8(frame.language_line) + py::str("\n");
        docs::SelectionRequestTexts request = docs::selection_user_texts(english);
        py::object user =
            from_utf8(request.user_before) + description + from_utf8(request.user_after);

        py::object result =
            ask_service(client, interop::chat_messages({{"system", system}, {"user", user}}), 0.3,
                        "doc_gen_ai_analyzing");
        interop::FirstChoice reply_text = interop::first_choice(result, /*check_page=*/false);
        if (reply_text.problem == interop::FirstChoice::Problem::no_choices) {
            status(kFailed, "doc_gen_ai_empty");
            return py::none();
        }
        py::object json = global("json");
        py::object reply;
        try {
            // Bare JSON only: a fenced block or a sentence around the object is a format error.
            reply = json.attr("loads")(reply_text.content);
        } catch (py::error_already_set& error) {
            if (!error.matches(json.attr("JSONDecodeError"))) throw;
            status(kFailed, "doc_gen_ai_format_error");
            return py::none();
        }
        py::object files = reply.attr("get")("files", py::list());
        py::object reason = reply.attr("get")("reason", py::str(""));
        if (!py::bool_(files)) {
            status(kFailed, "doc_gen_ai_no_files");
            return py::none();
        }
        status(kDone, "doc_gen_ai_selected_files", py::len(files));
        interop::print(message("doc_gen_ai_reason", interop::printable(reason)) + py::str("\n"));
        interop::require_list(files, "files");
        return files;
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        status(kFailed, "doc_gen_ai_error", interop::printable(error.value()));
        return py::none();
    }
}

py::dict read_files_content(py::object self, py::object file_paths) {
    interop::require_list(file_paths, "file_paths");
    const std::size_t count = py::len(file_paths);
    if (count > kMaxChosenFiles) {
        interop::print(from_utf8("\n⚠️  ") + message("warning") + py::str(" ") +
                       message("doc_gen_too_many_files", count));
    }
    // Joining and printing a path can run its own Python code, which may change the list.
    const py::tuple chosen = interop::held_items(file_paths[py::slice(0, kMaxChosenFiles, 1)]);
    listing::DocumentationDirectories directories;
    const listing_binding::ListingStyle style = listing_style(directories);
    listing_binding::expect_chosen_files(self, chosen, style);
    py::dict contents;
    for (py::handle element : chosen) {
        listing_binding::ChosenText read = listing_binding::read_chosen_file(self, element, style);
        if (read.kind == listing_binding::ChosenText::Kind::skipped) continue;
        if (read.kind == listing_binding::ChosenText::Kind::failed ||
            read.kind == listing_binding::ChosenText::Kind::refused) {
            listing_binding::print_unsent_file(g_module, element, read.value);
            read.value = py::str("# ") + message("read_failed") + py::str(": ") + read.value;
        }
        contents[element] = read.value;
    }
    return contents;
}

py::object generate_documentation(py::object, py::object doc_type, py::object file_contents) {
    interop::require_str(doc_type, "doc_type");
    interop::require_dict(file_contents, "file_contents");
    try {
        py::object client = global("create_chat_link")();
        py::object language = global("get_language")();
        const bool chinese = equals(language, "zh");

        py::list blocks;
        const py::str block("## {}\n```\n{}\n```");
        for (py::handle pair : interop::held_pairs(file_contents)) {
            blocks.append(block.format(*py::reinterpret_borrow<py::tuple>(pair)));
        }
        py::object system = from_utf8(docs::document_instruction(table_key(doc_type), chinese)) +
                            from_utf8(docs::document_language_line(chinese)) + py::str("\n");
        docs::DocumentFrame frame = docs::document_frame(equals(language, "en"));
        py::object user = from_utf8(frame.header) + py::str("\n\n") +
                          py::str("\n").attr("join")(blocks) + py::str("\n\n") +
                          from_utf8(frame.closing);

        py::object result =
            ask_service(client, interop::chat_messages({{"system", system}, {"user", user}}), 0.5,
                        "doc_gen_ai_generating");
        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/false);
        if (reply.problem == interop::FirstChoice::Problem::no_choices) {
            status(kFailed, "doc_gen_ai_empty");
            return py::none();
        }
        py::object content = reply.content;
        interop::require_str(content, "content");
        return content.attr("strip")();
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        status(kFailed, "doc_gen_ai_gen_error", interop::printable(error.value()));
        return py::none();
    }
}

py::object generate_doc(py::object self, py::object doc_type) {
    interop::require_str(doc_type, "doc_type");
    // The listing and the reading of one document share what git ignores.
    const listing_binding::ListingRequest request(self);
    py::object file_list = self.attr("_get_file_list")();
    py::object selected = self.attr("_ask_ai_for_files")(doc_type, file_list);
    if (selected.is_none() || !py::bool_(selected)) return py::none();
    py::object contents = self.attr("_read_files_content")(selected);
    return self.attr("_generate_documentation")(doc_type, contents);
}

// ---------------------------------------------------------------------------------------------
// The dialogue

struct DocumentType {
    const char* answer;
    const char* menu_key;
    const char* type;
    const char* file_name;
};

constexpr DocumentType kDocumentTypes[] = {
    {"1", "doc_gen_type_readme", "readme", "README.md"},
    {"2", "doc_gen_type_api", "api", "API_DOCS.md"},
    {"3", "doc_gen_type_structure", "structure", "PROJECT_STRUCTURE.md"},
};

py::object ask(const dialogue::PythonConsole& console, const char* prompt_key) {
    return console.ask_text(py::str("\n") + console.message(prompt_key));
}

// The identity (device, inode) of the entry at `target` when a save would replace it (anything
// but a folder, a symbolic link included), else None.
py::object replaceable_identity(const py::object& target) {
    py::object entry;
    try {
        entry = py::module_::import("os").attr("lstat")(target);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        return py::none();
    }
    py::object is_folder = py::module_::import("stat").attr("S_ISDIR")(entry.attr("st_mode"));
    if (py::bool_(is_folder)) return py::none();
    return py::make_tuple(entry.attr("st_dev"), entry.attr("st_ino"));
}

bool is_yes(const py::handle& answer) {
    return equals(answer, "y") || equals(answer, "yes") || equals(answer, "是");
}

// Saves the document as `file_name` in the working directory. A file there that this dialogue
// did not save itself is the user's: it is replaced only when the user says so, and the default
// answer keeps it. `own` is the identity of the file this dialogue saved last, which a later
// save (of the same or a regenerated document) replaces without a question.
void save_action(const dialogue::PythonConsole& console, const py::object& document,
                 const char* file_name, py::object& own) {
    py::object target = global("Path").attr("cwd")() / py::str(file_name);
    py::object existing = replaceable_identity(target);
    if (!existing.is_none() && !existing.equal(own)) {
        py::object answer =
            console.ask_text(py::str("\n") + console.message("doc_gen_replace_confirm", file_name))
                .attr("strip")()
                .attr("lower")();
        if (!is_yes(answer)) {
            status(kInfo, "doc_gen_kept_existing", file_name);
            return;
        }
    }
    try {
        interop::replace_text_file(document, target);
        own = replaceable_identity(target);
        status(kDone, "doc_gen_saved", interop::printable(target));
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        status(kFailed, "doc_gen_save_failed", interop::printable(error.value()));
    }
}

void copy_action(const py::object& document) {
    try {
        interop::copy_to_clipboard(document);
        status(kDone, "doc_gen_copied");
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_ImportError)) {
            status(kFailed, "doc_gen_copy_no_lib");
        } else if (interop::is_ordinary(error)) {
            status(kFailed, "doc_gen_copy_failed", interop::printable(error.value()));
        } else {
            throw;
        }
    }
}

void show_result(const dialogue::PythonConsole& console, const py::object& document,
                 const char* file_name) {
    console.print(py::str("\n") + rule());
    console.say_with("doc_gen_result_title");
    console.print(rule());
    console.print(interop::printable(document));
    console.print(py::str("\n") + rule());
    console.print(py::str("\n") + console.message("doc_gen_select_action"));
    console.say_with("doc_gen_save_file", file_name);
    console.say_with("doc_gen_copy_clipboard");
    console.say_with("doc_gen_regenerate");
    console.say_with("doc_gen_quit");
}

void run_dialogue(const dialogue::PythonConsole& console, const py::object& writer) {
    const DocumentType* chosen = nullptr;
    while (chosen == nullptr) {
        py::object answer = ask(console, "doc_gen_select_prompt").attr("strip")();
        for (const DocumentType& row : kDocumentTypes) {
            if (equals(answer, row.answer)) chosen = &row;
        }
        if (chosen == nullptr) console.say_with("doc_gen_invalid_choice");
    }

    py::object document = writer.attr("generate_doc")(chosen->type);
    py::object own_file = py::none();
    while (true) {
        if (document.is_none() || !py::bool_(document)) {
            status(kFailed, "doc_gen_failed");
            return;
        }
        show_result(console, document, chosen->file_name);
        py::object action = ask(console, "doc_gen_action_prompt").attr("strip")().attr("lower")();
        if (equals(action, "s")) {
            save_action(console, document, chosen->file_name, own_file);
        } else if (equals(action, "c")) {
            copy_action(document);
        } else if (equals(action, "r")) {
            console.print(py::str("\n") + console.message("doc_gen_regenerating"));
            document = writer.attr("generate_doc")(chosen->type);
        } else if (equals(action, "q")) {
            console.print(py::str("\n") + console.message("doc_gen_exit"));
            return;
        } else {
            console.say_with("doc_gen_invalid_choice");
        }
    }
}

void run_docs_writer() {
    const dialogue::PythonConsole console(g_module);
    // Building the writer and the opening lines come before the handlers: their errors, and the
    // interrupt key pressed there, reach the caller.
    py::object writer = global("DocsWriter")();
    console.print(py::str("\n") + rule());
    console.say_with("doc_gen_title");
    console.print(rule());
    console.print(py::str("\n") + console.message("doc_gen_select_type"));
    for (const DocumentType& row : kDocumentTypes) {
        console.print(py::str("{}. ").format(row.answer) + console.message(row.menu_key));
    }
    try {
        run_dialogue(console, writer);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) {
            console.print(py::str("\n\n") + console.message("doc_gen_cancelled"));
        } else if (interop::is_ordinary(error)) {
            status(kFailed, "doc_gen_error", interop::printable(error.value()));
        } else {
            throw;
        }
    }
}

py::object make_writer_class(py::module_& m) {
    py::object cls = interop::plain_class(
        m, "DocsWriter",
        "项目文档生成器：由 AI 选择项目文件，生成 README、API 文档或项目结构文档。");
    interop::def_method(cls, "__init__", "记录当前工作目录，加载 .gitignore，并创建注释提取器。",
                        &init, py::arg("self"));
    interop::def_method(cls, "_load_gitignore",
                        "把当前工作目录的 .gitignore 编译为 pathspec 匹配器；没有时返回 None。",
                        &load_gitignore, py::arg("self"));
    interop::def_method(cls, "_get_file_list",
                        "遍历项目目录，返回带注释和定义信息的文件列表（按遍历顺序）。",
                        &get_file_list, py::arg("self"));
    interop::def_method(
        cls, "_extract_definitions_from_file",
        "提取 Python、JavaScript 和 TypeScript 文件中的类和函数定义（最多 10 个）。",
        &extract_definitions, py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "_format_file_list_for_ai", "把文件列表格式化为发给 AI 的文本。",
                        &format_file_list, py::arg("self"), py::arg("file_list"));
    interop::def_method(cls, "_read_files_content",
                        "读取 AI 选择的文件内容（最多 15 个，只读取项目目录内的普通文件）。",
                        &read_files_content, py::arg("self"), py::arg("file_paths"));
    interop::def_method(cls, "_ask_ai_for_files", "让 AI 选择生成该类文档所需的文件。",
                        &ask_ai_for_files, py::arg("self"), py::arg("doc_type"),
                        py::arg("file_list"));
    interop::def_method(cls, "_generate_documentation", "根据所选文件的内容让 AI 生成文档。",
                        &generate_documentation, py::arg("self"), py::arg("doc_type"),
                        py::arg("file_contents"));
    interop::def_method(cls, "generate_doc", "生成一个文档：列出文件、AI 选择、读取并生成。",
                        &generate_doc, py::arg("self"), py::arg("doc_type"));
    return cls;
}

}  // namespace

PYBIND11_MODULE(docs_writer, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() = "\n项目文档生成器\n由 AI 选择项目文件，生成 README、API 文档或项目结构文档\n";

    listing_binding::bind_listing_names(m);

    py::object cls = make_writer_class(m);
    m.attr("DocsWriter") = cls;
    // The listing extracts definitions natively unless this method is replaced.
    g_genuine.remember(cls, {kDefinitionsMethod});

    m.def("run_docs_writer", &run_docs_writer,
          "运行文档生成器：选择文档类型，由 AI 生成后可保存、复制或重新生成。");
}
