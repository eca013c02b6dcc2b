// kickoff: the quick-setup entry of a first run. It sets the language, makes sure the HTTP
// library loads (installing it with the running interpreter's own pip when it does not) and
// starts the configuration wizard, which it loads only then.
//
// Lines go through the interpreter's `print`; texts come from the module's own `t`, looked up at
// call time.
#include "interop/interop.hpp"

#include <cstddef>
#include <string>

#include "catalogue/language_binding.hpp"

namespace {

interop::ModuleGlobals g_module;

// The rule under the title.
constexpr std::size_t kRuleWidth = 40;

// The installer's outcome and the wizard's failure are told in fixed English, as pip itself
// speaks.
constexpr const char* kInstallFailed = "✗ Could not install requests: ";
constexpr const char* kRestartNeeded =
    "⚠️  requests has been installed, but this program cannot load it until it is started "
    "again";
constexpr const char* kWizardFailed = "Error running configuration wizard: ";

void say(const char* key) { interop::print(g_module.message(key)); }

// True when the HTTP library can be loaded; only an import error means it cannot.
bool http_library_loads() {
    try {
        py::module_::import("requests");
        return true;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        return false;
    }
}

// Installs the HTTP library into the interpreter that runs this program, through its own pip and
// without a shell, and says when that did not make the library loadable here.
void install_http_library() {
    say("installing_dependencies");
    py::object sys = g_module.get("sys");
    // The installer writes straight to the terminal: what is printed so far must be out first.
    sys.attr("stdout").attr("flush")();

    py::object status;
    try {
        py::list command;
        command.append(sys.attr("executable"));
        // Isolated (-I): a `pip` of the working directory, or PYTHONPATH, must not stand in for the
        // real one.
        for (const char* part : {"-I", "-m", "pip", "install", "requests"}) command.append(part);
        status = py::module_::import("subprocess").attr("call")(command);
    } catch (py::error_already_set& error) {
        if (!interop::is_ordinary(error)) throw;
        interop::print(py::str(kInstallFailed) + interop::printable(error.value()));
        return;
    }
    if (!status.equal(py::int_(0))) {
        interop::print(py::str("{}pip ended with status {}").format(kInstallFailed, status));
        return;
    }
    // A package installed into a folder this process has already looked at may not be found
    // again until the caches are cleared; one it does not look at at all needs a new start.
    py::module_::import("importlib").attr("invalidate_caches")();
    if (!http_library_loads()) interop::print(kRestartNeeded);
}

// The error that tells why the wizard did not load. A native module whose set-up failed is
// reported by the loader as a general import error caused by the real one: the real one says
// what is wrong.
py::object load_failure(const py::error_already_set& error) {
    py::object cause = error.value().attr("__cause__");
    if (error.matches(PyExc_ImportError) && !cause.is_none()) return cause;
    return error.value();
}

void kickoff_main() {
    g_module.get("set_language")(catalogue::language_for(catalogue::zevo_lang_setting()));
    say("zevo_quick_setup");
    interop::print(std::string(kRuleWidth, '='));

    say("checking_dependencies");
    if (http_library_loads()) {
        say("dependencies_check_passed");
    } else {
        install_http_library();
    }

    say("starting_setup_console");
    bool loaded = false;
    try {
        py::object wizard_main = interop::import_from("setup_console", "main");
        loaded = true;
        wizard_main();
    } catch (py::error_already_set& error) {
        // The wizard's own endings (SystemExit) and Ctrl-C pass.
        if (!interop::is_ordinary(error)) throw;
        py::object failure = loaded ? error.value() : load_failure(error);
        interop::print(py::str(kWizardFailed) + interop::printable(failure));
        g_module.get("sys").attr("exit")(1);
    }
}

}  // namespace

PYBIND11_MODULE(kickoff, m) {
    g_module.bind(m);
    py::options options;
    options.disable_function_signatures();
    m.doc() = "\nZEVO 快速设置：检查依赖后启动配置向导\n";

    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");
    m.attr("set_language") = interop::import_from("lingo", "set_language");
    m.attr("t") = interop::import_from("lingo", "t");

    m.def("main", &kickoff_main,
          "main()\n--\n\n"
          "快速设置：检查 requests 能否加载（不能时用当前解释器的 pip 安装），然后启动配置向导");
    m.def(
        "_main",
        [] {
            static constexpr interop::ConsoleScript kScript = {
                "kickoff",
                "Quick setup of a first run: checks that the requests library loads (installing it "
                "with this interpreter's pip when it does not), then starts the configuration "
                "wizard.",
                "ZEVO_LANG, HOME (APPDATA on Windows)"};
            return interop::run_console_script(kScript, [] { g_module.get("main")(); });
        },
        "_main()\n--\n\n作为主程序运行时的入口：调用 main()。");
}
