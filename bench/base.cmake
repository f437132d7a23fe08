ostrel_bench(base_bench SOURCES ../bench/base_bench.cpp LIBS base)
