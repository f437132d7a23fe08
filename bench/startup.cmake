# Start-up of the built program: `ostrel --version` and `ostrel --help`, wall time and peak RSS.
ostrel_bench(startup SOURCES ../bench/startup.cpp LIBS)
target_compile_definitions(startup PRIVATE OSTREL_BINARY="$<TARGET_FILE:ostrel>")
add_dependencies(startup ostrel)
