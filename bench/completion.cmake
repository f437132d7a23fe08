ostrel_bench(completion_bench SOURCES ../bench/completion.cpp
  LIBS completion dispatch cli common commands runtime clikit ui base)
