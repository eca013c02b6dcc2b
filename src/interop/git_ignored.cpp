#include "interop/git_ignored.hpp"

#include <initializer_list>
#include <string>

#include "boundary/chosen_files.hpp"
#include "interop/settings_file.hpp"

namespace interop {

std::chrono::milliseconds stranger_git_deadline() {
    PyObject* set = PySys_GetObject("_zevo_stranger_git_deadline");  // borrowed
    if (set != nullptr && PyFloat_Check(set)) {
        const double seconds = PyFloat_AS_DOUBLE(set);
        const auto shorter = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
        if (shorter.count() > 0 && shorter < boundary::kStrangerDeadline) return shorter;
    }
    return boundary::kStrangerDeadline;
}

namespace {

// The first line of git's error output that says something: git's own words of why it failed.
std::string first_said_line(std::string_view error) {
    while (!error.empty()) {
        const std::size_t end = error.find_first_of("\r\n");
        const std::string_view line = error.substr(0, end);
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        error.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::optional<std::string> git_output(const std::string& start, const std::string& directory,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input,
                                      std::initializer_list<int> statuses, bool stranger,
                                      boundary::GitFailure* failure) {
    boundary::GitFailure ignored_failure;
    if (failure == nullptr) failure = &ignored_failure;
    *failure = {};
    // The environment is read while no Python code can change it.
    const boundary::GitCommand command =
        boundary::git_command(start, arguments, stranger, stranger_git_deadline());
    base::ProgramRun run = release_gil([&](base::Interrupt& interrupt) {
        return boundary::run_git(command, directory,
                                 input ? std::optional<std::string_view>(*input) : std::nullopt,
                                 interrupt);
    });
    using Ended = base::ProgramRun::Ended;
    using Kind = boundary::GitFailure::Kind;
    switch (run.ended) {
        case Ended::deadline:
            failure->kind = Kind::late;
            return std::nullopt;
        case Ended::too_much:
            failure->kind = Kind::too_much;
            return std::nullopt;
        case Ended::signalled:
            failure->kind = Kind::signalled;
            failure->code = run.code;
            return std::nullopt;
        case Ended::not_started:
            // No program on PATH, or one whose start failed (a script's missing interpreter).
            failure->kind = command.program.empty() ? Kind::no_program : Kind::not_started;
            failure->code = run.code;
            return std::nullopt;
        case Ended::exited:
            break;
    }
    bool expected = false;
    for (int accepted : statuses) expected = expected || run.exited_with(accepted);
    // In a found repository, a word on the error output means an answer without all of its
    // rules, but for the warnings about rules files git never reads.
    if (!expected || (stranger && !boundary::only_unread_rules_warnings(directory, run.error))) {
        failure->line = first_said_line(run.error);
        if (failure->line.empty()) {
            failure->kind = Kind::silent;
            failure->code = run.code;
        }
        return std::nullopt;
    }
    return std::move(run.output);
}

namespace {

// Git run through the interpreter's `subprocess`. With the GIL.
class PythonGit final : public boundary::GitAsker {
  public:
    explicit PythonGit(std::string start) : start_(std::move(start)) {}

    std::optional<boundary::GitIgnoredPaths> ignored_paths(
        const std::string& directory, const std::vector<std::string>& arguments,
        boundary::GitIgnoredPaths::Listed listed, bool stranger) override {
        std::optional<std::string> output =
            git_output(start_, directory, arguments, std::nullopt, {0}, stranger, &failure_);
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
        return git_output(start_, directory, arguments, boundary::GitIgnoredNames::input(questions),
                          {0, 1}, stranger, &failure_);
    }

    boundary::GitFailure failure() const override { return failure_; }

    std::optional<std::string> waiting_rules_file_below(const std::string& top) override {
        // A found repository's every folder is listed: Ctrl-C acts, the spinner keeps drawing.
        return release_gil([&](base::Interrupt& interrupt) {
            return boundary::waiting_rules_file_below(top, interrupt);
        });
    }

  private:
    std::string start_;
    boundary::GitFailure failure_;
};

}  // namespace

GitIgnoredAnswer::GitIgnoredAnswer(py::object directory)
    : directory_(std::move(directory)),
      tree_(fs_bytes(directory_), boundary::start_place_in_work_tree(fs_bytes(directory_))),
      filters_(tree_) {}

void GitIgnoredAnswer::ask_whole_directory() {
    PythonGit git(tree_.start());
    tree_.ask_whole(git);
}

void GitIgnoredAnswer::ask_about(const std::vector<std::string>& relatives) {
    PythonGit git(tree_.start());
    tree_.ask_about(git, relatives);
}

bool GitIgnoredAnswer::answer(std::string_view relative, bool reading) {
    PythonGit git(tree_.start());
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
