tarvex_fuzzer(bundle_info_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundle_info_fuzzer.cpp DEPS platform_bundle)
