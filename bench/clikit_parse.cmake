ostrel_bench(clikit_parse_bench SOURCES ../bench/clikit_parse.cpp LIBS clikit base)
