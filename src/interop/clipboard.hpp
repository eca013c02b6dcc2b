// The system clipboard, through pyperclip.
#pragma once

#include <pybind11/pybind11.h>

namespace interop {

// `pyperclip.copy(text)`, the library loaded at the call (ImportError when it cannot be). The
// program pyperclip starts for the copy (xclip, xsel, wl-copy) stays alive in the background to
// own the selection: it is given the null device for its output, so it never holds this
// process's output open and a reader of that output (`| tail`) sees its end when the process
// ends. The process's own streams, and every other child, are left as they are.
void copy_to_clipboard(const pybind11::handle& text);

}  // namespace interop
