tarvex_fuzzer(y4m_reader_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/y4m_reader_fuzzer.cpp DEPS platform_framesource)
