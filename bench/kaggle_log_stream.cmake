ostrel_bench(kaggle_log_stream_bench SOURCES ../bench/kaggle_log_stream.cpp LIBS kaggle)
