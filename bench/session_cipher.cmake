tarvex_benchmark(session_cipher SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_cipher.cpp DEPS transport_security)
