// vcs_desk: the git features of the assistant, on the interpreter.
//
// The core (change capture, dialogues) is plain C++; this file gives it the interpreter's
// `subprocess` and the shared console, and says what Python sees. Every call into the
// interpreter turns an ordinary Python error into a core failure and lets interrupts pass
// untouched; a failure the core does not handle leaves as the original Python error.
#include "interop/interop.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/child_process.hpp"
#include "base/files.hpp"
#include "base/python_text.hpp"
#include "boundary/git_process.hpp"
#include "dialogue/python_console.hpp"
#include "interop/ai_request.hpp"
#include "interop/clipboard.hpp"
#include "interop/git_ignored.hpp"
#include "interop/host_errors.hpp"
#include "interop/text_files.hpp"
#include "vcs/change_capture.hpp"
#include "vcs/changelog.hpp"
#include "vcs/changelog_prompt.hpp"
#include "vcs/commit_prompt.hpp"
#include "vcs/commit_selection.hpp"
#include "vcs/enhanced_commit.hpp"
#include "vcs/enhanced_commit_prompt.hpp"
#include "vcs/git_dialogues.hpp"
#include "vcs/git_text.hpp"
#include "vcs/history_dialogues.hpp"
#include "vcs/host.hpp"

namespace {

using interop::from_utf8;
using interop::fs_text;
using interop::to_utf8;

interop::ModuleGlobals g_module;

// Captured output as a text: a str as it is, nothing as the empty text, anything else shown.
std::string output_text(const py::handle& value) {
    if (value.is_none()) return {};
    if (PyBytes_Check(value.ptr())) {
        return to_utf8(value.attr("decode")("utf-8", "replace"));
    }
    return to_utf8(py::str(value));
}

// ---------------------------------------------------------------------------------------------
// Python errors as core failures

// Called inside a `catch (py::error_already_set&)`: rethrows an interrupt, and turns an ordinary
// error of a git run into the core failure that says what happened.
[[noreturn]] void throw_as_git_failure(py::error_already_set& error) {
    if (!interop::is_ordinary(error)) throw;
    py::object called_process_error = py::module_::import("subprocess").attr("CalledProcessError");
    if (error.matches(called_process_error)) {
        const std::exception_ptr original = std::current_exception();
        throw vcs::GitFailure(to_utf8(py::str(error.value())), original,
                              output_text(error.value().attr("stderr")));
    }
    if (error.matches(PyExc_FileNotFoundError)) {
        throw vcs::ProgramNotFound(to_utf8(py::str(error.value())), std::current_exception());
    }
    if (error.matches(PyExc_UnicodeDecodeError)) {
        throw vcs::UndecodableOutput(to_utf8(py::str(error.value())), std::current_exception());
    }
    interop::throw_as_host_error(error);
}

// Runs a call into the interpreter whose errors may be those of a git run.
template <typename Call>
decltype(auto) host(Call&& call) {
    return interop::host_call(std::forward<Call>(call), throw_as_git_failure);
}

// ---------------------------------------------------------------------------------------------
// The core's host, on the interpreter

// The encoding text mode decodes a child's output with when none is named: the one a text stream
// opened without an encoding takes, on every version of the interpreter.
std::string locale_encoding() {
    py::module_ io = py::module_::import("io");
    return to_utf8(io.attr("TextIOWrapper")(io.attr("BytesIO")()).attr("encoding"));
}

class InterpreterGit final : public vcs::GitRunner {
  public:
    vcs::GitOutput run(const std::vector<std::string>& arguments, vcs::Decoding decoding,
                       bool any_status) override {
        return run_git(arguments, decoding, any_status, nullptr);
    }

    vcs::GitOutput run_with_input(const std::vector<std::string>& arguments,
                                  std::string_view input) override {
        return run_git(arguments, vcs::Decoding::kBytes, /*any_status=*/false, &input);
    }

    vcs::GitOutput run_diff(const std::vector<std::string>& arguments, vcs::Decoding decoding,
                            bool any_status) override {
        return run_git(arguments, decoding, any_status, nullptr, /*plain=*/true);
    }

  private:
    // The interpreter's environment with the changes that make git's diff plain.
    static py::dict plain_diff_environment() {
        py::dict environment(g_module.get("os").attr("environ"));
        environment.attr("pop")("GIT_EXTERNAL_DIFF", py::none());
        const auto value = [&](const char* name) -> std::optional<std::string> {
            py::object held = environment.attr("get")(name);
            if (held.is_none()) return std::nullopt;
            return interop::fs_bytes(held);
        };
        for (const auto& [name, text] :
             vcs::plain_diff_environment(value("GIT_CONFIG_COUNT"), value("GIT_CONFIG_PARAMETERS")))
            environment[fs_text(name)] = fs_text(text);
        return environment;
    }

    // The run's output decoded with `encoding` as text mode decodes it (all of standard output,
    // then all of standard error, strictly; then the exit status checked), except that standard
    // output keeps its line ends as git wrote them, but for Windows line ends when `crlf_to_lf`.
    // A diff keeps its lone "\r" (git's hunk counts count only "\n"); a commit's record keeps the
    // "\r" of its subject inside it. git's bytes are let go before anything else is made of them,
    // and well-formed UTF-8 is taken as it is: a large diff is held twice at most, never as
    // bytes, a Python text and a copy at once. With `escaping` (UTF-8 only), standard output's
    // ill-formed bytes are written "\xNN" instead of failing the run.
    static vcs::GitOutput output_as_written(py::object done, const char* encoding, bool any_status,
                                            bool crlf_to_lf, bool escaping = false) {
        std::string output;
        {
            py::bytes raw = done.attr("stdout");
            done.attr("stdout") = py::none();
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(raw.ptr(), &data, &size) != 0)
                throw py::error_already_set();
            const std::string_view bytes(data, static_cast<size_t>(size));
            if (std::string_view(encoding) == "utf-8" && python_text::is_well_formed_utf8(bytes)) {
                output.assign(bytes);
            } else if (escaping) {
                output = python_text::decode_utf8_escaping(bytes);
            } else {
                // The interpreter's own decoding, with its error for bytes it cannot read.
                output = to_utf8(raw.attr("decode")(encoding));
            }
        }
        if (crlf_to_lf) output = python_text::crlf_to_lf(std::move(output));
        py::object error_output = done.attr("stderr")
                                      .attr("decode")(encoding)
                                      .attr("replace")("\r\n", "\n")
                                      .attr("replace")("\r", "\n");
        done.attr("stderr") = error_output;
        if (!any_status && py::bool_(done.attr("returncode"))) {
            done.attr("stdout") = from_utf8(output);
            done.attr("check_returncode")();
        }
        return vcs::GitOutput{std::move(output), to_utf8(error_output)};
    }

    static vcs::GitOutput run_git(const std::vector<std::string>& arguments, vcs::Decoding decoding,
                                  bool any_status, const std::string_view* input,
                                  bool plain = false) {
        return host([&] {
            py::list command;
            command.append("git");
            for (const std::string& argument : arguments) command.append(fs_text(argument));
            py::dict options;
            py::object here = g_module.get("os").attr("getcwd")();
            options["cwd"] = here;
            // The git the user's shell runs here, by its path: the one every feature runs.
            if (std::optional<std::string> program =
                    boundary::git_program(interop::fs_bytes(here))) {
                options["executable"] = fs_text(*program);
            }
            options["capture_output"] = true;
            using vcs::Decoding;
            // A diff's or a record's output is decoded below, before the exit status is checked,
            // as text mode does it.
            const bool as_written = decoding == Decoding::kDiffUtf8 ||
                                    decoding == Decoding::kEscapingDiffUtf8 ||
                                    decoding == Decoding::kStrictUtf8AsWritten ||
                                    decoding == Decoding::kStrictLocaleAsWritten ||
                                    decoding == Decoding::kEscapingUtf8AsWritten;
            options["check"] = !any_status && !as_written;
            // The input as a file in memory, never written to a pipe: a git that ends without
            // reading it raises no SIGPIPE here, whatever the process does with that signal.
            base::FileDescriptor input_file;
            if (input != nullptr) {
                if (const int failed = base::memory_file(*input, input_file)) {
                    errno = failed;
                    PyErr_SetFromErrno(PyExc_OSError);
                    throw py::error_already_set();
                }
                options["stdin"] = input_file.get();
            }
            if (plain) {
                options["env"] = plain_diff_environment();
                // git reads a path named "-" from standard input: never the terminal's.
                options["stdin"] = g_module.get("subprocess").attr("DEVNULL");
            }
            if (decoding != Decoding::kBytes && !as_written) options["text"] = true;
            if (decoding == Decoding::kStrictUtf8 || decoding == Decoding::kReplacingUtf8) {
                options["encoding"] = "utf-8";
            }
            if (decoding == Decoding::kReplacingUtf8 || decoding == Decoding::kReplacingLocale) {
                options["errors"] = "replace";
            }
            py::object done = g_module.get("subprocess").attr("run")(command, **options);
            if (decoding == Decoding::kDiffUtf8) {
                return output_as_written(done, "utf-8", any_status, /*crlf_to_lf=*/true);
            }
            if (decoding == Decoding::kEscapingDiffUtf8) {
                return output_as_written(done, "utf-8", any_status, /*crlf_to_lf=*/true,
                                         /*escaping=*/true);
            }
            if (decoding == Decoding::kStrictUtf8AsWritten) {
                return output_as_written(done, "utf-8", any_status, /*crlf_to_lf=*/false);
            }
            if (decoding == Decoding::kEscapingUtf8AsWritten) {
                return output_as_written(done, "utf-8", any_status, /*crlf_to_lf=*/false,
                                         /*escaping=*/true);
            }
            if (decoding == Decoding::kStrictLocaleAsWritten) {
                const std::string encoding = locale_encoding();
                return output_as_written(done, encoding.c_str(), any_status, false);
            }
            py::object output = done.attr("stdout");
            return vcs::GitOutput{
                decoding == Decoding::kBytes ? std::string(py::bytes(output)) : output_text(output),
                output_text(done.attr("stderr"))};
        });
    }
};

class InterpreterScreen final : public vcs::Screen {
  public:
    void clear() override {
        try {
            // What was printed so far comes before the clearing.
            py::module_::import("sys").attr("stdout").attr("flush")();
            if (py::str(g_module.get("os").attr("name")).equal(py::str("nt"))) {
                // Windows clears only through a shell built-in: the terminal's sequence instead.
                interop::print("\x1b[2J\x1b[H", py::arg("end") = "", py::arg("flush") = true);
            } else {
                py::list command;
                command.append("clear");
                g_module.get("subprocess").attr("run")(command);
            }
        } catch (py::error_already_set& error) {
            if (!interop::is_ordinary(error)) throw;
        }
    }
};

class InterpreterCodecs final : public vcs::Codecs {
  public:
    std::optional<std::string> decode(std::string_view raw, std::string_view encoding) override {
        return host([&] { return decoded(raw, from_utf8(encoding)); });
    }

    std::optional<std::string> decode_locale(std::string_view raw) override {
        return host([&] { return decoded(raw, from_utf8(locale_encoding())); });
    }

  private:
    static std::optional<std::string> decoded(std::string_view raw, const py::str& encoding) {
        try {
            py::bytes data(raw.data(), raw.size());
            return to_utf8(data.attr("decode")(encoding));
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_UnicodeDecodeError)) throw;
            return std::nullopt;
        }
    }
};

// pyperclip, loaded when a copy is made, so the assistant runs without it.
class PyperclipClipboard final : public vcs::Clipboard {
  public:
    void copy(const std::string& text) override {
        interop::host_call([&] { interop::copy_to_clipboard(from_utf8(text)); },
                           [](py::error_already_set& error) {
                               if (error.matches(PyExc_ImportError)) {
                                   throw vcs::ClipboardMissing(to_utf8(py::str(error.value())),
                                                               std::current_exception());
                               }
                               interop::throw_as_host_error(error);
                           });
    }
};

// A diff text from an operation: nothing for None.
std::optional<std::string> optional_text(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return to_utf8(value);
}

// What a module operation returns, looked up by name at call time: a text, or nothing for None.
std::optional<std::string> from_operation(const char* operation) {
    return host([&] { return optional_text(g_module.get(operation)()); });
}

py::object optional_py(const std::optional<std::string>& text) {
    if (!text) return py::none();
    return from_utf8(*text);
}

// A text that may be as large as all untracked files together: handed back while it is decoded.
py::object optional_py(std::optional<base::ByteBuffer>&& text) {
    if (!text) return py::none();
    return interop::from_utf8_releasing(*text);
}

// The dialogues call the module's operations by name, as its callers see them: first the two
// change captures that the commit dialogue and the diff-copy menu share.
template <typename Steps>
class ModuleChanges : public Steps {
  public:
    std::optional<std::string> staged_changes() override {
        return from_operation("get_staged_changes");
    }

    std::optional<std::string> unstaged_changes() override {
        return from_operation("get_unstaged_changes");
    }
};

template <typename Steps>
class ModuleCommitOperations : public ModuleChanges<Steps> {
  public:
    bool stage_all_changes() override {
        return host([] { return py::bool_(g_module.get("stage_all_changes")()).cast<bool>(); });
    }

    std::optional<std::string> commit_message(const std::string& diff) override {
        return host([&] {
            return optional_text(g_module.get("generate_commit_message")(from_utf8(diff)));
        });
    }

    void push_to_remote() override {
        host([] { g_module.get("push_to_remote")(); });
    }
};

using ModuleCommitSteps = ModuleCommitOperations<vcs::CommitSteps>;

// The enhanced commit: the engine (a `QueryBooster`) and what it chose and read live here for
// one run; the message comes from `_generate_enhanced_commit_message`.
class ModuleEnhancedCommitSteps final : public ModuleCommitOperations<vcs::EnhancedCommitSteps> {
  public:
    explicit ModuleEnhancedCommitSteps(py::object engine_class)
        : engine_class_(std::move(engine_class)) {}

    void build_engine() override {
        host([&] { engine_ = engine_class_(); });
    }

    void list_project() override {
        host([&] {
            // The listing, the reading and the tree of the first message share one answer of git.
            request_.emplace(engine_);
            under_fixed_spinner([&] { file_list_ = engine_.attr("_get_file_list")(); });
        });
    }

    bool choose_files(const std::string& request) override {
        return host([&] {
            chosen_ = engine_.attr("_ask_ai_for_files")(from_utf8(request), file_list_);
            return py::bool_(chosen_).cast<bool>();
        });
    }

    void read_chosen_files() override {
        host([&] {
            under_fixed_spinner(
                [&] { file_contents_ = engine_.attr("_read_files_content")(chosen_); });
        });
    }

    void plain_commit() override {
        host([&] {
            request_.reset();
            g_module.get("commit_changes")();
        });
    }

    std::string sent_diff(std::string_view diff) override {
        return host([&] { return interop::sent_diff(diff); });
    }

    std::optional<std::string> commit_message(const std::string& diff) override {
        return host([&] {
            std::optional<std::string> message = optional_text(g_module.get(
                "_generate_enhanced_commit_message")(from_utf8(diff), file_contents_, engine_));
            // A regenerated message draws the tree as it is then.
            request_.reset();
            return message;
        });
    }

  private:
    // Both waits show the same fixed text, whatever the language.
    template <typename Body>
    static void under_fixed_spinner(Body&& body) {
        interop::under_spinner(g_module, py::str("ing..."), std::forward<Body>(body));
    }

    py::object engine_class_;
    py::object engine_;
    py::object file_list_;
    py::object chosen_;
    py::object file_contents_;
    std::optional<interop::GitIgnoredRequest> request_;  // declared last: closed first
};

class ModuleDiffCopySteps final : public ModuleChanges<vcs::DiffCopySteps> {
  public:
    explicit ModuleDiffCopySteps(vcs::GitRunner& git) : git_(git) {}

    std::optional<std::string> select_commit() override {
        return from_operation("select_commit_from_history");
    }

    std::optional<std::string> commit_diff(const std::string& name) override {
        return host(
            [&] { return optional_text(g_module.get("get_commit_diff")(from_utf8(name))); });
    }

    bool names_revision(const std::string& name) override {
        return vcs::names_revision(git_, name);
    }

  private:
    vcs::GitRunner& git_;
};

// ---------------------------------------------------------------------------------------------
// The changelog's host

// `int(text)` in base 10, with the interpreter's digits and rules; nothing for a text that is no
// integer text or whose value does not fit a `long long`.
std::optional<long long> python_int(std::string_view text) {
    py::str source = from_utf8(text);
    PyObject* value = PyLong_FromUnicodeObject(source.ptr(), 10);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    py::object number = py::reinterpret_steal<py::object>(value);
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return result;
}

// A whole number as a `long long`, values beyond its range held at its ends.
long long saturated(const py::handle& number) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// The parsed selection as the interpreter's list of numbers, in ascending order.
class PythonIntegers final : public vcs::IntegerReader {
  public:
    std::optional<long long> read(std::string_view text) override {
        return interop::host_call([&] { return python_int(text); });
    }
};

class ModuleChangelogSteps final : public vcs::ChangelogSteps {
  public:
    bool select_commits(long long total) override {
        return host([&] {
            return py::bool_(g_module.get("select_commits_for_changelog")(total)).cast<bool>();
        });
    }
};

py::dict record_dict(const vcs::CommitRecord& record) {
    py::dict fields;
    fields["hash"] = from_utf8(record.hash);
    fields["author"] = from_utf8(record.author);
    fields["email"] = from_utf8(record.email);
    fields["date"] = from_utf8(record.date);
    fields["message"] = from_utf8(record.message);
    return fields;
}

class InterpreterChangelogHost final : public vcs::ChangelogHost {
  public:
    explicit InterpreterChangelogHost(py::object total) : total_(std::move(total)) {}

    std::optional<long long> read(std::string_view text) override {
        return host([&] { return python_int(text); });
    }

    long long total_commits() override {
        return host([&] {
            // Any other number bounds the selection as its floor does.
            if (PyLong_Check(total_.ptr())) return saturated(total_);
            return saturated(py::module_::import("math").attr("floor")(total_));
        });
    }

    std::optional<std::string> changelog_text(
        const std::vector<vcs::CommitRecord>& records) override {
        return host([&]() -> std::optional<std::string> {
            py::list selected;
            for (const vcs::CommitRecord& record : records) selected.append(record_dict(record));
            py::object text;
            interop::under_spinner(g_module, "changelog_generating", [&] {
                text = g_module.get("generate_changelog_with_ai")(selected);
            });
            if (!py::bool_(text)) return std::nullopt;
            return to_utf8(text);
        });
    }

    vcs::UtcTime now() override {
        return host([] {
            py::object module = g_module.get("datetime");
            py::object moment =
                module.attr("datetime").attr("now")(module.attr("timezone").attr("utc"));
            const long long seconds = moment.attr("hour").cast<long long>() * 3600 +
                                      moment.attr("minute").cast<long long>() * 60 +
                                      moment.attr("second").cast<long long>();
            return vcs::UtcTime{to_utf8(moment.attr("strftime")("%Y.%m.%d")), seconds};
        });
    }

    vcs::ChangelogUpdate prepend_to_changelog(const std::string& entry) override {
        return host([&] {
            py::object os = g_module.get("os");
            py::object path = os.attr("path").attr("join")(os.attr("getcwd")(), "changelog.md");
            const std::string target = interop::fs_bytes(path);
            // A link there is refused, dangling or not: following it would copy whatever it
            // points to (a key file, say) into the project's changelog.
            struct stat link {};
            if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                py::object error = py::handle(PyExc_OSError)(ELOOP, "Is a symbolic link", path);
                PyErr_SetObject(PyExc_OSError, error.ptr());
                throw py::error_already_set();
            }
            py::object content = from_utf8(entry);
            bool created = false;
            try {
                content = content + interop::read_text(path);
            } catch (py::error_already_set& error) {
                if (!error.matches(PyExc_FileNotFoundError)) throw;
                created = true;
            }
            // Encoded before anything is written: a text the file cannot hold changes nothing.
            const std::string data = py::bytes(content.attr("encode")("utf-8"));
            interop::release_gil([&](base::Interrupt&) {
                base::ReplacementFile file(target);
                file.write(data);
                file.commit();
            });
            return vcs::ChangelogUpdate{created, to_utf8(py::str(path))};
        });
    }

  private:
    py::object total_;
};

// ---------------------------------------------------------------------------------------------
// The git features' AI request, and the AI commit message

template <typename... Args>
void print_message(const char* key, Args&&... args) {
    interop::print(g_module.message(key, std::forward<Args>(args)...));
}

// The git features' AI request: the configuration check, the client built under the spinner of
// `spinner_key` (and nothing else under it), the messages that `messages()` makes once the client
// exists, and the first choice's text trimmed. Every failure prints one line and gives None.
template <typename Messages>
py::object ask_git_ai(const char* spinner_key, Messages&& messages, const py::dict& options) {
    try {
        // Imported on every call, so the launcher's current settings decide.
        py::object config = interop::import_from("config", "Config");
        if (!py::bool_(config.attr("validate_ai_config")())) {
            print_message("git_commit_no_ai_config");
            return py::none();
        }
        py::object client;
        interop::under_spinner(g_module, spinner_key,
                               [&] { client = g_module.get("create_chat_link")(); });
        py::object result = client.attr("chat_completion")(messages(), **options);

        interop::FirstChoice reply = interop::first_choice(result, /*check_page=*/true);
        switch (reply.problem) {
            case interop::FirstChoice::Problem::no_choices:
                print_message("ai_response_error");
                return py::none();
            case interop::FirstChoice::Problem::web_page:
                print_message("ai_service_unavailable");
                return py::none();
            case interop::FirstChoice::Problem::none:
                break;
        }
        return reply.content.attr("strip")();
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        // The service's own words may be in the error: shown with control characters visible.
        print_message("git_commit_ai_error", interop::printable(error.value()));
        return py::none();
    }
}

py::object generate_commit_message(const py::object& diff_content) {
    return ask_git_ai(
        "git_commit_generating_message",
        [&] {
            PyObject* formatted = PyObject_Format(diff_content.ptr(), nullptr);
            if (formatted == nullptr) throw py::error_already_set();
            return interop::chat_messages(
                {{"user", from_utf8(vcs::kCommitPromptBeforeDiff) +
                              interop::sent_diff(py::reinterpret_steal<py::object>(formatted)) +
                              from_utf8(vcs::kCommitPromptAfterDiff)}});
        },
        py::dict());
}

// ---------------------------------------------------------------------------------------------
// The commit message written with project context

// One file's section: its heading and its text, cut short unmarked, in a fenced block.
py::object file_section(const vcs::EnhancedCommitPrompt& prompt, const py::handle& path,
                        const py::handle& content) {
    py::object text =
        py::str(content)[py::slice(0, static_cast<py::ssize_t>(vcs::kContextFileChars), 1)];
    return from_utf8(prompt.file_heading) + py::str(path) + from_utf8(prompt.before_text) + text +
           from_utf8(prompt.after_text);
}

// The system and user messages; the tree is drawn anew for every request.
py::list enhanced_commit_messages(const py::object& diff_content, const py::object& file_contents,
                                  const py::object& enhancer) {
    const vcs::EnhancedCommitPrompt& prompt = vcs::enhanced_commit_prompt();
    const bool chinese = g_module.get("get_language")().equal(py::str("zh"));
    py::object project_tree = enhancer.attr("_generate_project_tree")();

    py::list sections;
    // Our own references: the items' text forms run Python code.
    for (py::handle item : interop::tuple_copy(file_contents.attr("items")())) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        sections.append(file_section(prompt, entry[0], entry[1]));
    }

    py::object system = from_utf8(prompt.instruction) +
                        from_utf8(chinese ? prompt.chinese_line : prompt.english_line);
    py::object user = from_utf8(prompt.before_tree) + py::str(project_tree) +
                      from_utf8(prompt.before_diff) + interop::sent_diff(diff_content) +
                      from_utf8(prompt.before_files) + py::str("\n").attr("join")(sections) +
                      from_utf8(prompt.closing);
    return interop::chat_messages({{"system", system}, {"user", user}});
}

py::object generate_enhanced_commit_message(const py::object& diff_content,
                                            const py::object& file_contents,
                                            const py::object& enhancer) {
    interop::require_str(diff_content, "diff_content");
    interop::require_dict(file_contents, "file_contents");
    py::dict options;
    options["temperature"] = 0.5;
    return ask_git_ai(
        "git_commit_generating_message",
        [&] { return enhanced_commit_messages(diff_content, file_contents, enhancer); }, options);
}

// ---------------------------------------------------------------------------------------------
// The AI changelog text and the selection syntax

// The instruction for the records in `selected_commits`, in the current language.
py::object changelog_instruction(const py::object& selected_commits) {
    py::object language = g_module.get("get_language")();
    std::string records;
    for (py::handle item : py::iter(selected_commits)) {
        // Our own reference: reading the fields runs Python code.
        py::object record = py::reinterpret_borrow<py::object>(item);
        if (!records.empty()) records += '\n';
        const std::string author = to_utf8(py::str(record[py::str("author")]));
        const std::string date = to_utf8(py::str(record[py::str("date")]));
        const std::string message = to_utf8(py::str(record[py::str("message")]));
        records += vcs::changelog_record_text(author, date, message);
    }
    const vcs::ChangelogPrompt& prompt =
        vcs::changelog_prompt(language.equal(py::str("zh")) ? "zh" : "en");
    std::string instruction(prompt.opening);
    instruction += records;
    instruction += prompt.closing;
    return from_utf8(instruction);
}

py::object generate_changelog_with_ai(const py::object& selected_commits) {
    py::dict options;
    options["temperature"] = 0.5;
    return ask_git_ai(
        "changelog_generating",
        [&] {
            return interop::chat_messages({{"user", changelog_instruction(selected_commits)}});
        },
        options);
}

py::list parse_commit_selection(const py::object& selection_input) {
    interop::require_str(selection_input, "selection_input");
    const std::string text = to_utf8(selection_input);
    PythonIntegers integers;
    std::vector<vcs::NumberRun> runs;
    try {
        runs = interop::reraise_host_errors([&] { return vcs::parse_selection(text, integers); });
    } catch (const vcs::SelectionError& error) {
        interop::raise(PyExc_ValueError, from_utf8(error.text()));
    }
    // A range is expanded in full here, so a very long one can be stopped with Ctrl-C.
    py::list numbers;
    long long appended = 0;
    for (const vcs::NumberRun& run : runs) {
        for (long long number = run.first; number <= run.last; ++number) {
            if (++appended % 65536 == 0 && PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            numbers.append(number);
        }
    }
    return numbers;
}

// ---------------------------------------------------------------------------------------------

// Runs a core operation on the interpreter's git and terminal.
template <typename Core>
decltype(auto) on_host(Core&& core) {
    return interop::reraise_host_errors([&]() -> decltype(auto) {
        InterpreterGit git;
        dialogue::PythonConsole console(g_module);
        return core(git, console);
    });
}

// The view the change captures give on this thread: what the repository stores, for text that
// goes to the AI service, unless the diff-copy menu runs here, whose text stays with the user.
// The menu still calls the operations by name, so a replaced one is the one it uses.
thread_local vcs::DiffView t_capture_view = vcs::DiffView::kAsStored;

// While it lives, the captures made on this thread give git's own view.
class GitsViewCaptured {
  public:
    GitsViewCaptured() : before_(t_capture_view) { t_capture_view = vcs::DiffView::kAsGitShows; }
    ~GitsViewCaptured() { t_capture_view = before_; }
    GitsViewCaptured(const GitsViewCaptured&) = delete;
    GitsViewCaptured& operator=(const GitsViewCaptured&) = delete;

  private:
    vcs::DiffView before_;
};

// A capture operation as the module offers it: the diff text, or None.
template <typename Text>
auto diff_operation(std::optional<Text> (*capture)(vcs::GitRunner&, vcs::Console&)) {
    return [capture] {
        return on_host([capture](vcs::GitRunner& git, vcs::Console& console) {
            return optional_py(capture(git, console));
        });
    };
}

// The same, for a capture whose view this thread's `t_capture_view` says.
template <typename Text>
auto diff_operation(std::optional<Text> (*capture)(vcs::GitRunner&, vcs::Console&, vcs::DiffView)) {
    return [capture] {
        return on_host([capture](vcs::GitRunner& git, vcs::Console& console) {
            return optional_py(capture(git, console, t_capture_view));
        });
    };
}

}  // namespace

PYBIND11_MODULE(vcs_desk, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() = "\nGit 操作模块\n包含所有Git相关的功能实现\n";

    // Names taken from the other modules, in the order they are loaded.
    m.attr("create_chat_link") = interop::import_from("chat_link", "create_chat_link");
    m.attr("loading_context") = interop::import_from("spinner_kit", "loading_context");
    m.attr("t") = interop::import_from("lingo", "t");
    m.attr("get_language") = interop::import_from("lingo", "get_language");
    m.attr("subprocess") = py::module_::import("subprocess");
    m.attr("os") = py::module_::import("os");
    m.attr("datetime") = py::module_::import("datetime");

    // -- Change capture and staging ---------------------------------------------------------

    m.def(
        "is_git_repository", [] { return vcs::is_git_repository(); },
        "检测当前目录是否为 Git 仓库");
    m.def("get_staged_changes", diff_operation(&vcs::staged_changes), "获取暂存区的更改内容");
    m.def("get_unstaged_changes", diff_operation(&vcs::unstaged_changes),
          "获取未暂存的更改内容（包括新文件和修改的文件）");
    m.def(
        "stage_all_changes", [] { return on_host(&vcs::stage_all_changes); }, "暂存所有更改");
    m.def("get_git_diff", diff_operation(&vcs::git_diff), "获取git diff内容");

    // -- AI commit message, commit, push and reset dialogues ---------------------------------

    m.def("generate_commit_message", &generate_commit_message, py::arg("diff_content"),
          "使用 AI 根据 diff 内容生成中英双语的提交信息；失败时打印原因并返回 None");

    m.def(
        "commit_changes",
        [] {
            on_host([](vcs::GitRunner& git, vcs::Console& console) {
                ModuleCommitSteps steps;
                vcs::commit_dialogue(git, console, steps);
            });
        },
        "交互式提交更改：必要时暂存全部更改，由 AI 生成提交信息，确认后提交并可推送");
    m.def("_generate_enhanced_commit_message", &generate_enhanced_commit_message,
          py::arg("diff_content"), py::arg("file_contents"), py::arg("enhancer"),
          "使用 AI 根据 diff、相关文件内容和项目结构生成中英双语的提交信息；失败时打印原因并返回 "
          "None");
    m.def(
        "commit_changes_enhanced",
        [] {
            // Loaded here, not at import: the engine's module imports this one.
            py::object engine_class = interop::import_from("query_booster", "QueryBooster");
            on_host([&](vcs::GitRunner& git, vcs::Console& console) {
                ModuleEnhancedCommitSteps steps(engine_class);
                vcs::enhanced_commit_dialogue(git, console, steps);
            });
        },
        "增强版提交：由 AI 先选择与更改相关的项目文件，再结合文件内容和项目结构生成提交信息");
    m.def(
        "push_to_remote", [] { on_host(&vcs::push_dialogue); }, "推送到远程仓库");
    m.def(
        "reset_to_last_commit", [] { on_host(&vcs::reset_dialogue); }, "回退到上一次提交");

    // -- History, pick list and diff copy -----------------------------------------------------

    m.def(
        "view_commit_history",
        [] {
            on_host([](vcs::GitRunner& git, vcs::Console& console) {
                InterpreterScreen screen;
                InterpreterCodecs codecs;
                vcs::history_viewer(git, console, screen, codecs);
            });
        },
        "分页查看提交历史");
    m.def(
        "select_commit_from_history",
        [] {
            return on_host([](vcs::GitRunner& git, vcs::Console& console) {
                PythonIntegers integers;
                return optional_py(vcs::pick_commit(git, console, integers));
            });
        },
        "从最近的提交中选择一个，返回其简短哈希");
    m.def(
        "get_commit_diff",
        [](const py::object& commit_hash) {
            interop::require_str(commit_hash, "commit_hash");
            const std::string name = to_utf8(commit_hash);
            return on_host([&](vcs::GitRunner& git, vcs::Console& console) {
                return optional_py(vcs::commit_diff(git, console, name));
            });
        },
        py::arg("commit_hash"), "获取指定提交的 diff");
    m.def(
        "copy_git_diff",
        [] {
            on_host([](vcs::GitRunner& git, vcs::Console& console) {
                // The clipboard is the user's own: it gets what git shows them.
                const GitsViewCaptured view;
                ModuleDiffCopySteps steps(git);
                PyperclipClipboard clipboard;
                vcs::diff_copy_dialogue(console, steps, clipboard);
            });
        },
        "复制 Git diff 到剪贴板");

    // -- Changelog ----------------------------------------------------------------------------

    m.def(
        "parse_commit_selection", &parse_commit_selection, py::arg("selection_input"),
        "解析提交选择：单个编号、范围（如 1-6）及其组合（如 1-3 5 7-9），返回去重并排序的编号列表");
    m.def("generate_changelog_with_ai", &generate_changelog_with_ai, py::arg("selected_commits"),
          "使用 AI 根据所选提交生成面向最终用户的更新日志；失败时打印原因并返回 None");
    m.def(
        "select_commits_for_changelog",
        [](const py::object& total_commits) {
            return on_host([&](vcs::GitRunner& git, vcs::Console& console) {
                InterpreterChangelogHost changelog_host(total_commits);
                return vcs::changelog_entry(git, console, changelog_host);
            });
        },
        py::arg("total_commits"), "选择提交并生成更新日志条目，写入 changelog.md 顶部");
    m.def(
        "generate_changelog",
        [] {
            on_host([](vcs::GitRunner& git, vcs::Console& console) {
                InterpreterScreen screen;
                ModuleChangelogSteps steps;
                vcs::changelog_browser(git, console, screen, steps);
            });
        },
        "分页浏览提交并选择提交生成更新日志");
}
