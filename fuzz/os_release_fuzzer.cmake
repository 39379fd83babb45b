tarvex_fuzzer(os_release_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_release_fuzzer.cpp DEPS platform_facts)
