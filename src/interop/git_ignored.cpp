#include "interop/git_ignored.hpp"

#include <initializer_list>
#include <string>

#include "boundary/chosen_files.hpp"
#include "interop/settings_file.hpp"

namespace interop {

namespace {

// The bytes of `data` (a `bytes` object), or nothing.
std::optional<std::string> bytes_of(const py::object& data) {
    if (!PyBytes_Check(data.ptr())) return std::nullopt;
    return std::string(PyBytes_AS_STRING(data.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
}

}  // namespace

std::optional<std::string> git_output(const std::string& directory,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input,
                                      std::initializer_list<int> statuses, bool stranger,
                                      std::string* failure) {
    std::string ignored_failure;
    if (failure == nullptr) failure = &ignored_failure;
    failure->clear();
    try {
        py::object subprocess = py::module_::import("subprocess");
        py::list command;
        command.append("git");
        for (const std::string& argument :
             stranger ? boundary::git_arguments_for_stranger(arguments) : arguments) {
            command.append(fs_text(argument));
        }
        py::dict options;
        options["cwd"] = fs_text(directory);
        if (stranger) {
            // The inherited environment with the guard's, which every git it starts inherits.
            py::dict environment(py::module_::import("os").attr("environ"));
            for (const auto& [name, value] : boundary::stranger_guard().environment) {
                environment[py::str(name)] = py::str(value);
            }
            options["env"] = environment;
        }
        if (input) {
            options["input"] = py::bytes(*input);
        } else {
            options["stdin"] = subprocess.attr("DEVNULL");
        }
        options["capture_output"] = true;
        py::object done = subprocess.attr("run")(command, **options);
        py::object status = done.attr("returncode");
        bool expected = false;
        for (int accepted : statuses) expected = expected || py::int_(accepted).equal(status);
        std::string said = bytes_of(done.attr("stderr")).value_or(std::string());
        if (!expected || (stranger && !said.empty())) {
            *failure = said.substr(0, said.find_first_of("\r\n"));
            return std::nullopt;
        }
        return bytes_of(done.attr("stdout"));
    } catch (py::error_already_set& error) {
        if (!is_ordinary(error)) throw;
        *failure = interop::fs_bytes(py::str(error.value()));
        return std::nullopt;
    }
}

namespace {

// Git run through the interpreter's `subprocess`. With the GIL.
class PythonGit final : public boundary::GitAsker {
  public:
    std::optional<boundary::GitIgnoredPaths> ignored_paths(
        const std::string& directory, const std::vector<std::string>& arguments,
        boundary::GitIgnoredPaths::Listed listed, bool stranger) override {
        std::optional<std::string> output =
            git_output(directory, arguments, std::nullopt, {0}, stranger, &failure_);
        if (!output) return std::nullopt;
        // Hundreds of thousands of names may be indexed: no Python object is needed for it.
        return release_gil([&](base::Interrupt&) {
            return boundary::GitIgnoredPaths(std::move(*output), listed);
        });
    }

    std::optional<std::string> check_ignore(const std::string& directory,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& questions,
                                            bool stranger) override {
        // Status 1: none of them is ignored.
        return git_output(directory, arguments, boundary::GitIgnoredNames::input(questions), {0, 1},
                          stranger, &failure_);
    }

    std::string failure() const override { return failure_; }

    std::optional<std::string> waiting_rules_file_below(const std::string& top) override {
        // A found repository's every folder is listed: Ctrl-C acts, the spinner keeps drawing.
        return release_gil([&](base::Interrupt& interrupt) {
            return boundary::waiting_rules_file_below(top, interrupt);
        });
    }

  private:
    std::string failure_;
};

}  // namespace

GitIgnoredAnswer::GitIgnoredAnswer(py::object directory)
    : directory_(std::move(directory)),
      tree_(fs_bytes(directory_), boundary::start_place_in_work_tree(fs_bytes(directory_))),
      filters_(tree_) {}

void GitIgnoredAnswer::ask_whole_directory() {
    PythonGit git;
    tree_.ask_whole(git);
}

void GitIgnoredAnswer::ask_about(const std::vector<std::string>& relatives) {
    PythonGit git;
    tree_.ask_about(git, relatives);
}

bool GitIgnoredAnswer::answer(std::string_view relative, bool reading) {
    PythonGit git;
    return tree_.answer(git, relative, reading);
}

std::shared_ptr<GitIgnoredAnswer> GitIgnoredCache::below(py::handle directory) {
    std::string path = fs_bytes(directory);
    if (!answer_ || path != directory_) {
        answer_ = std::make_shared<GitIgnoredAnswer>(py::reinterpret_borrow<py::object>(directory));
        directory_ = std::move(path);
    }
    return answer_;
}

const boundary::KnownSecrets& GitIgnoredCache::secrets() {
    if (!secrets_) secrets_ = known_secrets();
    return *secrets_;
}

// ---------------------------------------------------------------------------------------------
// The open requests

namespace {

// Every module of the system finds the open requests under these names, whoever opened them.
constexpr const char* kOpenRequests = "zevo.open_git_ignored_requests";
constexpr const char* kRequestCapsule = "zevo.git_ignored_request";

// The list of the requests open on this thread, innermost last, kept in the thread's state
// dictionary (borrowed); null when there is none. Raises nothing.
PyObject* open_requests() {
    PyObject* state = PyThreadState_GetDict();  // borrowed
    if (state == nullptr) return nullptr;
    PyObject* found = PyDict_GetItemString(state, kOpenRequests);  // borrowed
    return found != nullptr && PyList_CheckExact(found) ? found : nullptr;
}

GitIgnoredRequest* request_in(PyObject* entry) {
    if (!PyCapsule_IsValid(entry, kRequestCapsule)) return nullptr;
    return static_cast<GitIgnoredRequest*>(PyCapsule_GetPointer(entry, kRequestCapsule));
}

}  // namespace

GitIgnoredRequest::GitIgnoredRequest(py::handle owner) : owner_(owner.ptr()) {
    if (of(owner) != nullptr) return;
    py::object requests = py::reinterpret_borrow<py::object>(open_requests());
    if (!requests) {
        PyObject* state = PyThreadState_GetDict();
        if (state == nullptr) interop::raise(PyExc_RuntimeError, "no thread state");
        requests = py::list();
        if (PyDict_SetItemString(state, kOpenRequests, requests.ptr()) != 0) {
            throw py::error_already_set();
        }
    }
    py::capsule entry(static_cast<void*>(this), kRequestCapsule);
    if (PyList_Append(requests.ptr(), entry.ptr()) != 0) throw py::error_already_set();
    entry_ = std::move(entry);
}

GitIgnoredRequest::~GitIgnoredRequest() {
    if (!entry_) return;
    PyObject* requests = open_requests();
    if (requests == nullptr) return;
    for (Py_ssize_t i = PyList_GET_SIZE(requests) - 1; i >= 0; --i) {
        if (PyList_GET_ITEM(requests, i) != entry_.ptr()) continue;
        if (PyList_SetSlice(requests, i, i + 1, nullptr) != 0) PyErr_WriteUnraisable(requests);
        break;
    }
}

GitIgnoredCache* GitIgnoredRequest::of(py::handle owner) {
    // Our own reference to the list: nothing here runs Python code, but it is the thread's.
    py::object requests = py::reinterpret_borrow<py::object>(open_requests());
    if (!requests) return nullptr;
    for (py::handle entry : requests) {
        GitIgnoredRequest* request = request_in(entry.ptr());
        if (request != nullptr && request->owner_ == owner.ptr()) return &request->answers_;
    }
    return nullptr;
}

}  // namespace interop
