ostrel_bench(kaggle_download_bench SOURCES ../bench/kaggle_download.cpp
             LIBS kaggle PkgConfig::CURL PkgConfig::HTTPLIB)
