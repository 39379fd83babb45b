tarvex_fuzzer(start_link_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_link_fuzzer.cpp DEPS app_ui platform_urlsession)
