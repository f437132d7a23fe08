ostrel_bench(script_to_cells_bench SOURCES ../bench/script_to_cells.cpp LIBS notebook pysyntax)
