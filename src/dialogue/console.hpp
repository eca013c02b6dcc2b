// The user's terminal as every dialogue sees it: lines shown, catalogue texts, answers read, and
// Ctrl-C. Plain C++, so a core can run a whole dialogue; `python_console.hpp` is the one
// implementation, on the interpreter.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dialogue {

// A whole number for a named placeholder of a catalogue text ("{current_page}").
struct NamedNumber {
    std::string_view name;
    long long value;
};

// The terminal, with the message catalogue of the current language. Every call may throw
// base::HostError (the end of input, a failing catalogue lookup).
class Console {
  public:
    // Prints one line.
    virtual void show(std::string_view line) = 0;
    // The catalogue text of `key`, filled with `value` when given.
    virtual std::string text(std::string_view key) = 0;
    virtual std::string text(std::string_view key, std::string_view value) = 0;
    virtual std::string text(std::string_view key, const std::vector<NamedNumber>& values) = 0;
    // Asks with the catalogue text of `key` as prompt; the answer trimmed and lower-cased.
    virtual std::string ask(std::string_view key) = 0;
    // Asks with `prompt` as it is; the answer trimmed, and lower-cased when `lower_case`.
    virtual std::string ask_prompt(std::string_view prompt, bool lower_case) = 0;
    // Throws when the user has pressed Ctrl-C; long loops call it between steps.
    virtual void poll_interrupt() = 0;
    // Runs `step`; true when Ctrl-C ended it, which is then handled. Everything else `step`
    // throws passes on.
    virtual bool interrupted_during(const std::function<void()>& step) = 0;

    void say(std::string_view key) { show(text(key)); }
    void say(std::string_view key, std::string_view value) { show(text(key, value)); }
    // The press-Enter pause that ends a dialogue; the line read is ignored.
    void pause() { ask("press_enter_continue"); }

  protected:
    ~Console() = default;
};

}  // namespace dialogue
