# The dashboard's own CPU over 60 s in four states (nothing attached, a quiet log, 10 lines/s, a
# stopped 200,000-line log): the built program in tmux against the simulator.
ostrel_bench(dashboard_idle_bench SOURCES ../bench/dashboard_idle.cpp LIBS)
target_compile_definitions(dashboard_idle_bench PRIVATE
  FAKE_KAGGLE_BINARY="${PROJECT_BINARY_DIR}/tools/fake-kaggle/fake-kaggle"
  OSTREL_BINARY="$<TARGET_FILE:ostrel>")
target_link_libraries(dashboard_idle_bench PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(dashboard_idle_bench fake-kaggle ostrel)
