pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
ostrel_bench(dataset_pull_bench SOURCES ../bench/dataset_pull.cpp
             LIBS kaggle PkgConfig::CURL PkgConfig::HTTPLIB PkgConfig::ZLIB_PC)
