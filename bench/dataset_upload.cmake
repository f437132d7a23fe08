# A dataset upload of the large size (1 GiB) cut three times, against the simulator: the bytes
# sent again after the cuts (only what was in flight), and the time beside an uncut upload.
ostrel_bench(dataset_upload_bench SOURCES ../bench/dataset_upload.cpp LIBS kaggle base)
target_compile_definitions(dataset_upload_bench PRIVATE
  FAKE_KAGGLE_BINARY="${PROJECT_BINARY_DIR}/tools/fake-kaggle/fake-kaggle")
add_dependencies(dataset_upload_bench fake-kaggle)
