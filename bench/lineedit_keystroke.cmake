ostrel_bench(lineedit_keystroke SOURCES ../bench/lineedit_keystroke.cpp LIBS lineedit)
