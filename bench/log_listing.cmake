ostrel_bench(log_listing_bench SOURCES ../bench/log_listing.cpp
             LIBS PkgConfig::CURL nlohmann_json::nlohmann_json)
target_compile_definitions(log_listing_bench PRIVATE
  OSTREL_BINARY="$<TARGET_FILE_DIR:ostrel>/ostrel"
  FAKE_KAGGLE_BINARY="${PROJECT_BINARY_DIR}/tools/fake-kaggle/fake-kaggle")
add_dependencies(log_listing_bench ostrel fake-kaggle)
