// Binding helpers around the comment core, shared by `remark_harvester` and by the modules whose
// project listings ask a harvester for each file's comments.
//
// A listing holds some `RemarkHarvester` object. When it is the genuine class of
// `remark_harvester` with its extraction untouched, `native_harvester` gives the core harvester
// behind it, and the listing calls `Harvester::extract_file` for each file, or
// `Harvester::extract_files` for all of them on several threads, without a Python round trip
// (and without the GIL, through `release_gil`); for any other object it calls the object's
// `extract_comments_from_file`. `record_to_python` gives a record the shape Python sees.
#pragma once

#include "interop/interop.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "comments/harvester.hpp"

namespace comments_binding {

// The core harvester behind `harvester`, or nothing when it is not the genuine native class or
// its `extract_comments_from_file` was replaced on the class or the instance. Needs the GIL.
std::optional<comments::Harvester> native_harvester(py::handle harvester);

// The ignore rules of a harvester object: its `gitignore_patterns` as they are now.
comments::IgnoreRules ignore_rules_of(py::handle harvester);

// A `CommentFileRecord`: {"file": ..., "comments": [{"line": ..., "content": ...}, ...]}.
py::dict record_to_python(const comments::FileComments& record);

// The `CommentEntry` line text: "12", or "12-15" for a span over several lines.
std::string line_text(const comments::CommentSpan& span);

// A path argument (a text or an os.PathLike giving one) in the file-system encoding; a
// TypeError names `argument` for anything else. Nothing when the text cannot be encoded,
// unless `lenient`, which then encodes its surrogates as UTF-8 (for pure comparisons).
std::optional<std::string> fs_path(py::handle path, const char* argument, bool lenient = false);

// A path in the file-system encoding as the host's text.
py::str fs_text(std::string_view path);

// `os.getcwd()` in the file-system encoding; raises what it raises.
std::string working_directory();

// Raises `error` as the host's OSError (its errno subclass), with the path as file name.
[[noreturn]] void raise_os_error(const comments::OsError& error);

// Runs `work(interrupt)` with the GIL released. Ctrl-C (polled by the work through `interrupt`)
// and an error kept in `pending` by a call back into Python end the work and are raised here;
// a core OsError is raised as the host's OSError.
template <typename Work>
auto release_gil(interop::PendingError& pending, Work&& work) {
    class SignalInterrupt final : public comments::Interrupt {
      public:
        explicit SignalInterrupt(interop::PendingError& pending) : pending_(pending) {}
        void poll() override {
            if (pending_.poll_signals()) throw comments::Cancelled{};
        }

      private:
        interop::PendingError& pending_;
    } interrupt(pending);
    try {
        py::gil_scoped_release release;  // the work touches no Python object
        return work(static_cast<comments::Interrupt&>(interrupt));
    } catch (const comments::Cancelled&) {
        pending.raise_pending();
    } catch (const comments::OsError& error) {
        raise_os_error(error);
    }
}

template <typename Work>
auto release_gil(Work&& work) {
    interop::PendingError pending;
    return release_gil(pending, std::forward<Work>(work));
}

// The capsule through which `remark_harvester` tells other modules its genuine class.
struct NativeIdentity {
    PyObject* type;               // the class RemarkHarvester
    PyObject* extract_from_file;  // its own extract_comments_from_file, as the class holds it
};
inline constexpr const char* kIdentityCapsule = "remark_harvester._native_identity";

}  // namespace comments_binding
