tarvex_fuzzer(property_list_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/property_list_fuzzer.cpp DEPS foundation_common)
