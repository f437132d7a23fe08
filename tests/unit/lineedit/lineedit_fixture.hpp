#pragma once
// What the editor's tests share: a plain prompt, options without colour, and the prompt run over
// the keys a test has fed.

#include <string>

#include "lineedit/lineedit.hpp"
#include "support/fake_terminal.hpp"

namespace lineedit {

inline PromptOptions simple_prompt(std::string text = "> ") {
    PromptOptions p;
    p.message = {{"", std::move(text)}};
    return p;
}

inline Options plain_options() {
    Options o;
    o.color = term::ColorDepth::none;
    return o;
}

// Ends the keys fed to `t` and runs one prompt of `e` over them.
inline PromptResult prompt_fed(FakeTerminal& t, Editor& e,
                               const PromptOptions& prompt = simple_prompt()) {
    t.close_input();
    return e.prompt(prompt);
}

}  // namespace lineedit
