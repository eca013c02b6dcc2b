#include "interop/interop.hpp"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/directory_walk.hpp"
#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/paths.hpp"
#include "comments/harvester_binding.hpp"
#include "comments/languages.hpp"
#include "interop/genuine.hpp"

namespace {

using interop::fs_path;
using interop::fs_text;
using interop::release_gil;
using interop::working_directory;

interop::ModuleGlobals g_module;
interop::GenuineMethods g_identity;
// The class with the methods that the extraction's straight path to the store stands in for.
interop::GenuineMethods g_store_methods;

py::object path_type() { return py::module_::import("pathlib").attr("Path"); }

// Runs a core file operation with the GIL held, raising its OsError as the host's OSError.
template <typename Operation>
auto with_os_errors(Operation&& operation) {
    try {
        return operation();
    } catch (const base::OsError& error) {
        interop::raise_os_error(error);
    }
}

// ---------------------------------------------------------------------------------------------
// The class tables

py::dict supported_extensions() {
    py::dict table;
    for (const comments::SuffixLanguage& entry : comments::suffix_table()) {
        table[py::str(entry.suffix)] = py::str(entry.language);
    }
    return table;
}

py::object expression_value(const comments::ExpressionList& list) {
    py::list expressions;
    for (std::string_view expression : list.expressions) expressions.append(py::str(expression));
    if (!list.is_list) return expressions[0];
    return expressions;
}

py::dict comment_patterns() {
    py::dict table;
    for (const comments::LanguagePatterns& patterns : comments::pattern_table()) {
        py::dict set;
        if (patterns.single_line) set["single_line"] = expression_value(*patterns.single_line);
        if (patterns.multiline) set["multiline"] = expression_value(*patterns.multiline);
        table[py::str(patterns.language)] = std::move(set);
    }
    return table;
}

// ---------------------------------------------------------------------------------------------
// Methods of RemarkHarvester

void initialize(py::handle self) {
    self.attr("gitignore_patterns") = py::list();
    self.attr("_load_gitignore")();
}

void load_gitignore(py::handle self) {
    std::string directory = working_directory();
    std::vector<std::string> patterns =
        with_os_errors([&] { return comments::PlainLineIgnores::load(directory); });
    py::object list = self.attr("gitignore_patterns");
    for (const std::string& pattern : patterns) list.attr("append")(interop::from_utf8(pattern));
}

bool is_ignored(py::handle self, py::handle file_path) {
    std::string path = *fs_path(file_path, "file_path", true);
    std::string directory = working_directory();
    return comments_binding::ignore_rules_of(self).ignores(path, directory);
}

py::object get_language(py::handle, py::handle file_path) {
    std::string path = *fs_path(file_path, "file_path", true);
    std::optional<std::string_view> language = comments::language_of_name(base::path_name(path));
    if (!language) return py::none();
    return py::str(*language);
}

py::list extract_from_content(py::handle, py::handle content, py::handle language) {
    interop::require_str(content, "content");
    interop::require_str(language, "language");
    py::list spans;
    const char* name = PyUnicode_AsUTF8(language.ptr());
    if (name == nullptr) {
        PyErr_Clear();  // a name with surrogates names no language
        return spans;
    }
    const comments::LanguageMatchers* matchers = comments::matchers_for(name);
    if (matchers == nullptr) return spans;

    // A text with lone surrogates (from undecodable bytes) is searched in its UTF-8 form with the
    // surrogates encoded; RE2 takes each for one character, as Python does.
    std::string with_surrogates;
    std::optional<std::string_view> text = interop::utf8_view(content);
    if (!text) text = with_surrogates = interop::to_utf8(content);
    std::vector<comments::CommentSpan> found = release_gil([&](base::Interrupt& interrupt) {
        return comments::extract_spans(*text, *matchers, interrupt);
    });
    for (const comments::CommentSpan& span : found) {
        spans.append(py::make_tuple(span.start_line, span.end_line, interop::from_utf8(span.text)));
    }
    return spans;
}

py::object extract_from_file(py::handle self, py::handle file_path) {
    std::optional<std::string> path = fs_path(file_path, "file_path");
    std::string directory = working_directory();
    comments::Harvester harvester(comments_binding::ignore_rules_of(self));
    // A path the file system cannot name is never read, whether ignored or not.
    if (!path) return py::none();
    std::optional<comments::FileComments> record = release_gil([&](base::Interrupt& interrupt) {
        // Environment files and credential stores are no sources: their comments never go into
        // a record (nor, through the scan, into the store).
        if (harvester.matchers_for_file(*path, directory) == nullptr ||
            comments::SourceScope(directory).environment_source(
                path->starts_with('/') ? *path : base::child_path(directory, *path))) {
            return std::optional<comments::FileComments>();
        }
        return harvester.extract_file(*path, directory, interrupt);
    });
    if (!record) return py::none();
    return comments_binding::RecordBuilder()(std::move(*record));
}

py::list scan_directory(py::handle self, py::handle directory_path) {
    std::string directory = working_directory();
    std::string root = directory;
    if (!directory_path.is_none()) {
        std::optional<std::string> given = fs_path(directory_path, "directory_path");
        if (!given) return py::list();  // no such directory can exist
        root = std::move(*given);
    }

    py::list results;
    interop::PendingError pending;
    if (std::optional<comments::Harvester> harvester = comments_binding::native_harvester(self)) {
        // Records are built in batches, each under one hold of the GIL, while the other threads
        // read on.
        constexpr std::size_t kBatchEntries = 1 << 14;
        comments_binding::RecordBuilder build;
        std::vector<comments_binding::PreparedRecord> batch;
        std::size_t batch_entries = 0;
        release_gil(pending, [&](base::Interrupt& interrupt) {
            harvester->scan(
                root, directory, interrupt,
                // The texts take the interpreter's form on the extracting threads, so that the
                // calling thread, which alone may build objects, only allocates and copies.
                [](comments::FileComments&& record) {
                    return comments_binding::prepare_record(std::move(record));
                },
                [&](comments_binding::PreparedRecord&& record) {
                    batch_entries += record.entries.size();
                    batch.push_back(std::move(record));
                    if (batch_entries < kBatchEntries) return;
                    batch_entries = 0;
                    py::gil_scoped_acquire gil;
                    try {
                        build.append_all(batch, results);
                    } catch (py::error_already_set& error) {
                        pending.keep(std::move(error));
                        throw base::Cancelled{};
                    }
                });
        });
        build.append_all(batch, results);
        return results;
    }

    // A subclass or a replaced extraction: the walk stays native, each source file goes through
    // the object's own `extract_comments_from_file`.
    py::object path_class = path_type();
    comments::ProjectSources sources = release_gil(
        [&](base::Interrupt& interrupt) { return comments::project_sources(root, interrupt); });
    for (const comments::SourceFile& file : sources.files) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // Another name of an environment file is not handed on (the object reads it itself).
        if (!sources.environment.empty() && sources.environment.holds(file.path)) continue;
        py::object record = self.attr("extract_comments_from_file")(path_class(fs_text(file.path)));
        if (record.is_none()) continue;
        if (py::bool_(record)) results.append(record);
    }
    return results;
}

// The store text as `json.dump(results, file, ensure_ascii=False, indent=2)` writes it, built
// natively when every value is of a kind whose JSON form is fixed: exact lists, tuples and dicts
// with text keys, exact texts without lone surrogates, exact integers of 64 bits, True, False
// and None, nested a bounded depth. Anything else (a subclass may change what the encoder sees,
// a float, a cycle) leaves the whole value to the host's encoder, which then writes or refuses
// it as it always does. Nothing of Python runs while a record is walked: the walk holds a
// reference to each record, and signals are handled only between records.
class NativeStoreText {
  public:
    // The text, or nothing when the host's encoder must write it.
    std::optional<std::string> operator()(py::handle results) {
        py::tuple records = py::reinterpret_steal<py::tuple>(PySequence_Tuple(results.ptr()));
        if (!records) throw py::error_already_set();
        const Py_ssize_t count = PyTuple_GET_SIZE(records.ptr());
        if (count == 0) return "[]";
        text_ = "[";
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (i % 1024 == 1023 && PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (i > 0) text_ += ',';
            json_text::append_line_break(text_, 1, kIndent);
            if (!value(PyTuple_GET_ITEM(records.ptr(), i), 1)) return std::nullopt;
        }
        json_text::append_line_break(text_, 0, kIndent);
        text_ += ']';
        return std::move(text_);
    }

  private:
    static constexpr std::size_t kIndent = 2;
    static constexpr std::size_t kMaxDepth = 32;  // deeper (or a cycle): the host decides

    bool value(PyObject* item, std::size_t level) {
        if (PyUnicode_CheckExact(item)) return text(item);
        if (item == Py_None) return text_ += "null", true;
        if (item == Py_True) return text_ += "true", true;
        if (item == Py_False) return text_ += "false", true;
        if (PyLong_CheckExact(item)) {
            int overflow = 0;
            long long number = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (overflow != 0) return false;
            json_text::append_integer(text_, number);
            return true;
        }
        if (level >= kMaxDepth) return false;
        if (PyList_CheckExact(item) || PyTuple_CheckExact(item)) return array(item, level);
        if (PyDict_CheckExact(item)) return object(item, level);
        return false;
    }

    bool array(PyObject* sequence, std::size_t level) {
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
        if (count == 0) return text_ += "[]", true;
        PyObject** items = PySequence_Fast_ITEMS(sequence);
        text_ += '[';
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (i > 0) text_ += ',';
            json_text::append_line_break(text_, level + 1, kIndent);
            if (!value(items[i], level + 1)) return false;
        }
        json_text::append_line_break(text_, level, kIndent);
        text_ += ']';
        return true;
    }

    bool object(PyObject* dict, std::size_t level) {
        if (PyDict_GET_SIZE(dict) == 0) return text_ += "{}", true;
        text_ += '{';
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* member = nullptr;
        bool first = true;
        while (PyDict_Next(dict, &position, &key, &member)) {
            if (!PyUnicode_CheckExact(key)) return false;
            if (!first) text_ += ',';
            first = false;
            json_text::append_line_break(text_, level + 1, kIndent);
            if (!text(key)) return false;
            text_ += ": ";
            if (!value(member, level + 1)) return false;
        }
        json_text::append_line_break(text_, level, kIndent);
        text_ += '}';
        return true;
    }

    bool text(PyObject* item) {
#if PY_VERSION_HEX < 0x030C0000
        if (PyUnicode_READY(item) != 0) {
            PyErr_Clear();
            return false;
        }
#endif
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
        const void* data = PyUnicode_DATA(item);
        switch (PyUnicode_KIND(item)) {
            case PyUnicode_1BYTE_KIND:
                return json_text::append_string(text_, static_cast<const std::uint8_t*>(data),
                                                length);
            case PyUnicode_2BYTE_KIND:
                return json_text::append_string(text_, static_cast<const std::uint16_t*>(data),
                                                length);
            default:
                return json_text::append_string(text_, static_cast<const std::uint32_t*>(data),
                                                length);
        }
    }

    std::string text_;
};

// The store text from the host's encoder, chunk by chunk as json.dump writes them, so that a
// text the file cannot take fails with the host's own message.
std::string host_store_text(py::handle results) {
    py::object encoder = py::module_::import("json").attr("JSONEncoder")(
        py::arg("ensure_ascii") = false, py::arg("indent") = 2);
    std::string data;
    for (py::handle chunk : encoder.attr("iterencode")(results)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(chunk.ptr(), &size);
        if (utf8 == nullptr) throw py::error_already_set();
        data.append(utf8, static_cast<std::size_t>(size));
    }
    return data;
}

// Raises an ordinary error of `save_to_json` as the store's own failure.
[[noreturn]] void raise_save_failure(py::error_already_set& error) {
    py::raise_from(error, PyExc_Exception,
                   ("保存JSON文件失败: " + interop::error_text(error)).c_str());
    throw py::error_already_set();
}

void save_to_json(py::handle, py::handle results, py::handle output_file) {
    interop::require_list(results, "results");
    interop::require_str(output_file, "output_file");
    try {
        std::string target = interop::fs_bytes(output_file);
        if (target.find('\0') != std::string::npos)
            interop::raise(PyExc_ValueError, "embedded null byte");
        base::ReplacementFile file = with_os_errors([&] { return base::ReplacementFile(target); });
        std::optional<std::string> data;
        try {
            data = NativeStoreText()(results);
            if (!data) data = host_store_text(results);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        release_gil([&](base::Interrupt&) {
            file.write(*data);
            file.commit();
        });
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        raise_save_failure(error);
    }
}

// -- The store straight from the scan --------------------------------------------------------

// The JSON of one record, an element of the store's array (nesting level 1), written as the
// host's encoder writes the record `scan_directory` would build; nothing when the host's text
// would differ (a name or a comment that is not UTF-8), which the whole run then leaves to the
// host.
struct RecordJson {
    std::optional<std::string> text;
    std::size_t comments = 0;
};

RecordJson record_json(const comments::FileComments& record) {
    constexpr std::size_t kIndent = 2;
    RecordJson json;
    json.comments = record.comments.size();
    std::string out = "{";
    json_text::append_line_break(out, 2, kIndent);
    out += "\"file\": ";
    if (!json_text::append_utf8_string(out, record.file)) return json;
    out += ',';
    json_text::append_line_break(out, 2, kIndent);
    out += "\"comments\": ";
    if (record.comments.empty()) {
        out += "[]";
    } else {
        out += '[';
        bool first = true;
        for (const comments::CommentSpan& span : record.comments) {
            if (!first) out += ',';
            first = false;
            json_text::append_line_break(out, 3, kIndent);
            out += '{';
            json_text::append_line_break(out, 4, kIndent);
            out += "\"line\": \"";
            json_text::append_integer(out, static_cast<long long>(span.start_line));
            if (span.end_line != span.start_line) {
                out += '-';
                json_text::append_integer(out, static_cast<long long>(span.end_line));
            }
            out += "\",";
            json_text::append_line_break(out, 4, kIndent);
            out += "\"content\": ";
            if (!json_text::append_utf8_string(out, span.text)) return json;
            json_text::append_line_break(out, 3, kIndent);
            out += '}';
        }
        json_text::append_line_break(out, 2, kIndent);
        out += ']';
    }
    json_text::append_line_break(out, 1, kIndent);
    out += '}';
    json.text = std::move(out);
    return json;
}

// The store text of the working directory's scan and its totals, built without a Python object
// per comment; nothing when the host must build it.
struct ScannedStore {
    std::string text;
    std::size_t files = 0;
    std::size_t comments = 0;
};

std::optional<ScannedStore> scan_to_store_text(py::handle harvester) {
    std::optional<comments::Harvester> core = comments_binding::native_harvester(harvester);
    if (!core) return std::nullopt;
    std::string directory = working_directory();
    ScannedStore store;
    bool representable = true;
    interop::PendingError pending;
    release_gil(pending, [&](base::Interrupt& interrupt) {
        core->scan(
            directory, directory, interrupt,
            [](comments::FileComments&& record) { return record_json(record); },
            [&](RecordJson&& json) {
                if (!json.text) representable = false;
                if (!representable) return;
                store.text += store.files == 0 ? "[" : ",";
                json_text::append_line_break(store.text, 1, 2);
                store.text += *json.text;
                ++store.files;
                store.comments += json.comments;
            });
    });
    if (!representable) return std::nullopt;
    if (store.files > 0) {
        json_text::append_line_break(store.text, 0, 2);
        store.text += ']';
    }
    return store;
}

// True when the extraction may go from the native records straight to the store: the genuine
// class with its scan, extraction and save untouched, and file names that the host decodes as
// UTF-8.
bool store_goes_natively(py::handle harvester) {
    if (!g_store_methods.untouched(harvester)) return false;
    py::object encoding = py::module_::import("sys").attr("getfilesystemencoding")();
    return py::str(encoding).equal(py::str("utf-8"));
}

// ---------------------------------------------------------------------------------------------
// Module functions

void extract_comments() {
    try {
        py::object harvester = g_module.get("RemarkHarvester")();
        interop::print("正在扫描目录并提取注释...");
        std::optional<ScannedStore> scanned;
        if (store_goes_natively(harvester)) scanned = scan_to_store_text(harvester);
        py::object results;
        if (!scanned) results = harvester.attr("scan_directory")();
        if (scanned ? scanned->files == 0 : !py::bool_(results)) {
            interop::print("未找到任何包含注释的编程语言文件。");
            return;
        }
        py::object store_directory = path_type().attr("cwd")() / py::str(".zevo");
        std::string directory = interop::fs_bytes(store_directory);
        with_os_errors([&] { base::prepare_working_folder(directory); });
        py::str output_file(store_directory / py::str("comments.json"));

        std::size_t total_files = 0;
        std::size_t total_comments = 0;
        if (scanned) {
            try {
                std::string target = interop::fs_bytes(output_file);
                release_gil([&](base::Interrupt&) {
                    base::ReplacementFile file(target);
                    file.write(scanned->text);
                    file.commit();
                });
            } catch (py::error_already_set& error) {
                if (!interop::is_ordinary(error)) throw;
                raise_save_failure(error);
            }
            total_files = scanned->files;
            total_comments = scanned->comments;
        } else {
            harvester.attr("save_to_json")(results, output_file);
            total_files = py::len(results);
            // A copy of the list: a record's own `__len__` or `__getitem__` may change it.
            py::tuple records = py::reinterpret_steal<py::tuple>(PySequence_Tuple(results.ptr()));
            if (!records) throw py::error_already_set();
            for (py::handle record : records) total_comments += py::len(record["comments"]);
        }
        interop::print("注释提取完成！");
        interop::print(py::str("扫描的文件数量: {}").format(total_files));
        interop::print(py::str("提取的注释总数: {}").format(total_comments));
        interop::print(py::str("结果已保存到: {}").format(interop::printable(output_file)));
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        interop::print(
            py::str("注释提取过程中发生错误: {}").format(interop::printable(error.value())));
    }
}

py::object make_harvester_class(py::module_& m) {
    py::object cls = interop::plain_class(
        m, "RemarkHarvester",
        "源代码注释提取器：按文件后缀识别语言，用各语言的注释正则提取注释，并遵守工作目录 "
        ".gitignore 的简单忽略规则。");
    cls.attr("SUPPORTED_EXTENSIONS") = supported_extensions();
    cls.attr("COMMENT_PATTERNS") = comment_patterns();
    interop::def_method(cls, "__init__",
                        "__init__(self)\n--\n\n创建提取器，并读取当前工作目录的 .gitignore。",
                        &initialize, py::arg("self"));
    interop::def_method(cls, "_load_gitignore",
                        "_load_gitignore(self)\n--\n\n"
                        "把当前工作目录 .gitignore 的有效行追加到 gitignore_patterns。",
                        &load_gitignore, py::arg("self"));
    interop::def_method(cls, "_is_ignored",
                        "_is_ignored(self, file_path)\n--\n\n"
                        "判断相对于当前工作目录的路径是否被忽略规则匹配。",
                        &is_ignored, py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "_get_language",
                        "_get_language(self, file_path)\n--\n\n"
                        "按文件后缀返回语言名；不支持的后缀返回 None。",
                        &get_language, py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "_extract_comments_from_content",
                        "_extract_comments_from_content(self, content, language)\n--\n\n"
                        "从文本中提取注释，返回 (起始行, 结束行, 内容) 列表。",
                        &extract_from_content, py::arg("self"), py::arg("content"),
                        py::arg("language"));
    interop::def_method(cls, "extract_comments_from_file",
                        "extract_comments_from_file(self, file_path)\n--\n\n"
                        "提取一个文件的注释记录；被忽略、不支持、无法读取或没有注释时返回 None。",
                        &extract_from_file, py::arg("self"), py::arg("file_path"));
    interop::def_method(cls, "scan_directory",
                        "scan_directory(self, directory_path=None)\n--\n\n"
                        "递归扫描目录，返回所有含注释文件的记录列表。",
                        &scan_directory, py::arg("self"), py::arg("directory_path") = py::none());
    interop::def_method(cls, "save_to_json",
                        "save_to_json(self, results, output_file='comments.json')\n--\n\n"
                        "把注释记录写成 JSON 文件（先写临时文件再替换）。",
                        &save_to_json, py::arg("self"), py::arg("results"),
                        py::arg("output_file") = "comments.json");
    return cls;
}

}  // namespace

PYBIND11_MODULE(remark_harvester, m) {
    g_module.bind(m);
    m.doc() = "源代码注释提取：扫描项目源文件中的注释并保存到 .zevo/comments.json。";

    m.attr("os") = py::module_::import("os");
    m.attr("re") = py::module_::import("re");
    m.attr("json") = py::module_::import("json");
    m.attr("Path") = path_type();
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"Dict", "List", "Optional", "Tuple"}) m.attr(name) = typing.attr(name);

    py::object cls = make_harvester_class(m);
    m.attr("RemarkHarvester") = cls;

    // Other modules recognise the genuine class (and its own extraction) through this capsule.
    g_identity.remember(cls, {comments_binding::kExtractFromFile});
    g_store_methods.remember(
        cls, {comments_binding::kExtractFromFile, "scan_directory", "save_to_json"});
    m.attr("_native_identity") = py::capsule(&g_identity, comments_binding::kIdentityCapsule);

    m.def("extract_comments", &extract_comments,
          "扫描当前工作目录，把注释保存到 .zevo/comments.json。");
    m.def(
        "_main",
        [] {
            static constexpr interop::ConsoleScript kScript = {
                "remark_harvester",
                "Extracts the source comments of the project in the current directory into "
                ".zevo/comments.json.",
                ""};
            return interop::run_console_script(kScript, [] { g_module.get("extract_comments")(); });
        },
        "作为主程序运行时的入口：调用 extract_comments()。");
}
