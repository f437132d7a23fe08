ostrel_bench(dashboard_frame_bench SOURCES ../bench/dashboard_frame.cpp LIBS dashboard)
