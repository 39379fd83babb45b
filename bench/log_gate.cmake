tarvex_benchmark(log_gate SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_gate.cpp DEPS foundation_logging)
