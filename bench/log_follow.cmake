# `logs --follow` through 5 and through 500 stream cuts of one log, against the simulator: peak
# memory of each (the follow runs in a child of the benchmark, in-process under a fake clock).
ostrel_bench(log_follow_bench SOURCES ../bench/log_follow.cpp LIBS commands ui api base)
target_compile_definitions(log_follow_bench PRIVATE
  FAKE_KAGGLE_BINARY="${PROJECT_BINARY_DIR}/tools/fake-kaggle/fake-kaggle")
add_dependencies(log_follow_bench fake-kaggle)
