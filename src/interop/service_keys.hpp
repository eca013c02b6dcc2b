// How the AI service clients resolve their settings, written once: the clients build themselves
// by it, and the boundary asks it which keys they would send, so a key that only a launcher's
// own `config` holds is known as well as one in the environment.
#pragma once

#include "interop/interop.hpp"

#include <string>
#include <vector>

namespace interop {

// How a setting's looked-up values are taken: as they are (a URL, a model), or, for a key, each
// text without its surrounding white space as `str.strip` takes it (an exact `str`), before it is
// tested: blanks around a key are no part of it, and sent with it they fail every request. A
// text of white space alone is the empty text either way (see `blank_text`); a value that is no
// text is taken as it is.
enum class LookedUp { kAsIs, kStripped };

// True for a text (a `str`) of white space alone as `str.strip` knows it, the empty one included.
// A setting that a place gives so is unset there, and the next place that could give it is asked:
// an exported `AI_API_KEY="  "` leaves the key to the settings file.
bool blank_text(const py::handle& value);

// `value`, a setting as one place gives it, taken as `looked_up` says.
py::object taken_setting(py::object value, LookedUp looked_up = LookedUp::kAsIs);

// The chat client's setting `variable`: `given` when it is true, else `getenv(variable)` when
// that is true, else `config.<variable>` when reading it gives a true value, else what `getenv`
// gave. An attribute that cannot be read for an ordinary error counts as none; an interrupt
// reaches the caller.
py::object chat_setting(const py::object& getenv, const py::object& given, const char* variable,
                        const py::object& config, LookedUp looked_up = LookedUp::kAsIs);

// The embeddings client's setting: `given` when it is true, else `config.<preferred>` when that
// is true, else `config.<fallback>` whatever it holds.
py::object embedding_setting(const py::object& config, const py::object& given,
                             const char* preferred, const char* fallback,
                             LookedUp looked_up = LookedUp::kAsIs);

// The keys the clients would send now (looked up as `LookedUp::kStripped`), in the file-system
// encoding: the chat client's (the environment, else `Config` of the `config` module the import
// system gives now) and the embeddings client's, from that `Config` and, when `vector_link` is
// loaded and bound another, from that one too. A look-up that fails with an ordinary error, or
// gives no text, gives no key; a launcher's odd `Config` never stops a feature.
std::vector<std::string> keys_in_use();

}  // namespace interop
