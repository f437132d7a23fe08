// ostrel: run notebooks on Kaggle from your own shell.
#include "cli/cli.hpp"
#include "migrate/migrate.hpp"

int main(int argc, char** argv) {
    // The load step runs before anything reads the configuration directory.
    ostrel::migrate::load_step();
    return ostrel::cli::main(argc, argv);
}
