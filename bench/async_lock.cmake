tarvex_benchmark(async_lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_lock.cpp DEPS foundation_common)
