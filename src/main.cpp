// ostrel: run notebooks on Kaggle from your own shell.
#include "migrate/migrate.hpp"

int main() {
    // The load step runs before anything reads the configuration directory.
    ostrel::migrate::load_step();
    // The command frame's entry point goes here: `return <entry point>();`.
    return 0;
}
