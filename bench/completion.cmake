ostrel_bench(completion_bench SOURCES ../bench/completion.cpp
  LIBS completion lineedit dispatch cli cli_base commands runtime clikit ui base)
