/*
 * Prints the provider guide by walking a fixed table of four providers in order, each holding
 * catalogue keys for its title, description and five sections plus a literal endpoint. A small
 * Guide wrapper over the console turns each of these into coloured or indented lines. An entry for
 * any other provider and a closing rule follow. Each text is looked up from the console's
 * catalogue only when its line is shown.
 */
#include "setup/provider_guide.hpp"

#include <array>
#include <string>

#include "setup/wizard_terminal.hpp"

namespace setup {

namespace {

// A section's content: one line as it stands, or one line per piece between line feeds.
enum class Form { whole, split };

struct Section {
    std::string_view key;
    Form form;
};

struct Provider {
    std::string_view title_key;
    std::string_view description_key;
    std::string_view endpoint;
    Section features, pricing, context, models, note;
};

// The table's order gives the numbers "1. " to "4. ". kNumbers is indexed by position, and its
// fifth entry belongs to the other-providers entry, so a fifth provider here would also need
// kNumbers to grow.
constexpr std::array<Provider, 4> kProviders = {{
    {"openai_official_label",
     "openai_description",
     kOpenAiBaseUrl,
     {"openai_features", Form::split},
     {"openai_pricing", Form::split},
     {"openai_context", Form::whole},
     {"openai_models", Form::split},
     {"openai_note", Form::whole}},
    {"azure_openai_label",
     "azure_description",
     "https://your-resource-name.openai.azure.com",
     {"azure_features", Form::split},
     {"azure_pricing", Form::split},
     {"azure_context", Form::whole},
     {"azure_models", Form::whole},
     {"azure_note", Form::whole}},
    {"anthropic_claude",
     "claude_description",
     "https://api.anthropic.com",
     {"claude_features", Form::split},
     {"claude_pricing", Form::split},
     {"claude_context", Form::whole},
     {"claude_models", Form::split},
     {"claude_note", Form::whole}},
    {"google_gemini",
     "gemini_description",
     "https://generativelanguage.googleapis.com/v1beta",
     {"gemini_features", Form::split},
     {"gemini_pricing", Form::split},
     {"gemini_context", Form::split},
     {"gemini_models", Form::split},
     {"gemini_note", Form::whole}},
}};

constexpr std::string_view kContentIndent = "     ";
constexpr std::string_view kTitleIndent = "  ";

class Guide {
  public:
    explicit Guide(dialogue::Console& console) : console_(console) {}

    // The leading line feed leaves an empty line above each rule, which separates one provider
    // from the next.
    void rule() { show("\n", color::kCyan, setup::rule()); }

    void provider_title(std::string_view number, std::string_view key) {
        show(kTitleIndent, color::kBlue, std::string(number) + console_.text(key));
    }

    void description(std::string_view key) {
        show(kTitleIndent, color::kGreen, console_.text(key));
    }

    void heading(std::string_view key) {
        // Only the note heading takes the header colour; every other heading is yellow.
        std::string_view colour = key == "provider_note" ? color::kHeader : color::kYellow;
        show("\n", colour, console_.text(key));
    }

    void content(std::string_view text) {
        console_.show(std::string(kContentIndent) + std::string(text));
    }

    // A split section prints one indented line per piece between line feeds, and the piece after
    // the last line feed is always printed. For example, "a\nb\n" gives "a" (start moves to 2),
    // then "b" (start moves to 4), then an empty indented line for substr(4). A text without a
    // line feed prints as one line, as a whole section does.
    void section(std::string_view heading_key, const Section& section) {
        heading(heading_key);
        const std::string text = console_.text(section.key);
        if (section.form == Form::whole) {
            content(text);
            return;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            content(std::string_view(text).substr(start, end - start));
        }
        content(std::string_view(text).substr(start));
    }

    // Each coloured line ends with the reset code, so its colour never runs into the next line.
    void show(std::string_view lead, std::string_view colour, std::string_view text) {
        console_.show(std::string(lead) + std::string(colour) + std::string(text) +
                      std::string(color::kEnd));
    }

    std::string text(std::string_view key) { return console_.text(key); }

  private:
    dialogue::Console& console_;
};

}  // namespace

void show_provider_guide(dialogue::Console& console) {
    Guide guide(console);
    guide.show("\n", color::kBold, guide.text("detailed_provider_info"));

    constexpr std::array<std::string_view, 5> kNumbers = {"1. ", "2. ", "3. ", "4. ", "5. "};
    for (std::size_t i = 0; i < kProviders.size(); ++i) {
        const Provider& provider = kProviders[i];
        guide.rule();
        guide.provider_title(kNumbers[i], provider.title_key);
        guide.description(provider.description_key);
        guide.heading("provider_endpoint");
        guide.content(provider.endpoint);
        guide.section("provider_features", provider.features);
        guide.section("provider_pricing", provider.pricing);
        guide.section("provider_context", provider.context);
        guide.section("provider_models", provider.models);
        guide.section("provider_note", provider.note);
    }

    // Any other provider: only pointers to its own documentation.
    guide.rule();
    // This entry has no description and no table row, and it shows the same pointer text under
    // both its endpoint and its note heading.
    guide.provider_title(kNumbers[4], "other_third_party_apis");
    guide.heading("provider_endpoint");
    guide.content(guide.text("refer_provider_docs_note"));
    guide.heading("provider_note");
    guide.content(guide.text("refer_provider_docs_note"));

    // The closing rule, with an empty line after it: one line of output.
    std::string closing = "\n";
    // The pieces are joined into one string so that a single show call prints the rule followed by
    // the empty line.
    closing.append(color::kCyan).append(setup::rule()).append(color::kEnd).append("\n");
    console.show(closing);
}

}  // namespace setup
