ostrel_bench(term_table_bench SOURCES ../bench/term_table.cpp LIBS ui term base)
