// The guide to common AI API providers that the configuration wizard offers before it asks for
// the settings. Plain C++ on the dialogue console.
#pragma once

#include <string_view>

#include "dialogue/console.hpp"

namespace setup {

// The OpenAI API's base URL: the guide's first endpoint and the wizard's default base URL.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";

// Prints the guide line by line, each catalogue text looked up as its line is printed; an error
// leaves at once, with the lines printed so far on the screen.
void show_provider_guide(dialogue::Console& console);

}  // namespace setup
