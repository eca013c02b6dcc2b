// The console on the interpreter: lines through its `print`, answers from its `input()`, texts
// from the module's own `t` (taken from `lingo` when the module loads, looked up at call time so
// a launcher or a test can replace it).
//
// A core runs its dialogue through the `Console` interface, whose failures are base::HostError.
// A dialogue written in a binding file uses the same object with the interpreter's values
// (`message`, `say`, `print`, `ask_text`); their errors reach it as the Python errors they are.
#pragma once

#include "interop/interop.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue/console.hpp"

namespace dialogue {

class PythonConsole final : public Console {
  public:
    explicit PythonConsole(const interop::ModuleGlobals& module) : module_(module) {}

    // -- Console ------------------------------------------------------------------------------
    void show(std::string_view line) override;
    std::string text(std::string_view key) override;
    std::string text(std::string_view key, std::string_view value) override;
    std::string text(std::string_view key, const std::vector<NamedNumber>& values) override;
    std::string ask(std::string_view key) override;
    std::string ask_prompt(std::string_view prompt, bool lower_case) override;
    void poll_interrupt() override;
    bool interrupted_during(const std::function<void()>& step) override;

    // -- With the interpreter's values ----------------------------------------------------------

    // `t(key, *args)`: the catalogue text of `key`, filled with the values.
    template <typename... Args>
    py::object message(const char* key, Args&&... args) const {
        return module_.get("t")(key, std::forward<Args>(args)...);
    }

    // `print(*values)`.
    template <typename... Args>
    void print(Args&&... values) const {
        interop::print(std::forward<Args>(values)...);
    }

    // `print(t(key, *args))`.
    template <typename... Args>
    void say_with(const char* key, Args&&... args) const {
        interop::print(message(key, std::forward<Args>(args)...));
    }

    // `print(lead + t(key, *args))`: a mark or a blank line before the catalogue text.
    template <typename... Args>
    void say_after(std::string_view lead, const char* key, Args&&... args) const {
        interop::print(interop::from_utf8(lead) + message(key, std::forward<Args>(args)...));
    }

    // `input(prompt)`, the answer as the interpreter's text.
    py::object ask_text(const py::object& prompt) const;

  private:
    const interop::ModuleGlobals& module_;
};

}  // namespace dialogue
