ostrel_bench(completion_bench SOURCES ../bench/completion.cpp
  LIBS completion lineedit dispatch cli common commands runtime clikit ui base)
