tarvex_benchmark(file_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_log.cpp DEPS host_core foundation_logging)
