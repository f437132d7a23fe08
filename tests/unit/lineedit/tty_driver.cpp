// A program around the line editor for the terminal tests: a boxed prompt with a right prompt, a
// file history, path completion, and a line printed from another thread when asked. Each accepted
// line is answered with "got [line]"; end of input with "bye".

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "lineedit/lineedit.hpp"
#include "term/sink.hpp"
#include "term/surface.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto terminal = lineedit::open_posix_terminal();
    lineedit::Options options;
    options.history = lineedit::History::open_file(argv[1]);
    options.completer = lineedit::path_completer();
    lineedit::Editor editor(*terminal, std::move(options));
    std::thread printer;
    for (;;) {
        lineedit::PromptOptions p;
        p.message = {{"class:box", "+--+"}, {"", "\n"}, {"class:arrow", "> "}};
        p.rprompt = [] { return lineedit::FormattedText{{"class:rprompt", " right "}}; };
        p.style = {{"box", "#5f6b60"}, {"arrow", "#6cc494 bold"}};
        const auto r = editor.prompt(p);
        if (r.status == lineedit::PromptResult::Status::end_of_input) break;
        if (r.status == lineedit::PromptResult::Status::interrupted) continue;
        std::printf("got [%s]\n", r.line.c_str());
        std::fflush(stdout);
        if (r.line == "later") {
            // A line from another thread while the next prompt is open.
            printer = std::thread([&editor] {
                ::usleep(300000);
                editor.print_above("from the other thread\n");
                // And as any writer of the program does, through the terminal's owner.
                term::write_above(term::standard_error(), "from the console\n");
            });
        }
    }
    if (printer.joinable()) printer.join();
    std::printf("bye\n");
    return 0;
}
