tarvex_benchmark(main_road SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road.cpp
  DEPS extensions_upload platform_framesource platform_pixelbuffer host_core settings netclient_connection
       foundation_platform)
if(TARGET main_road)
  # The bare encoder's phase runs in a small program of its own: only the encoder library and one frame.
  add_executable(main_road_bare ${CMAKE_CURRENT_LIST_DIR}/main_road_bare.cpp)
  target_include_directories(main_road_bare PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(main_road_bare PRIVATE platform_compression platform_pixelbuffer PkgConfig::X264)
  # The other phase starts the real programs.
  add_dependencies(main_road main_road_bare tarvex_upload_extension tarvex_testpeer)
  target_compile_definitions(main_road PRIVATE TARVEX_MAIN_ROAD_BARE="$<TARGET_FILE:main_road_bare>"
                             TARVEX_UPLOAD_EXTENSION="$<TARGET_FILE:tarvex_upload_extension>"
                             TARVEX_TESTPEER="$<TARGET_FILE:tarvex_testpeer>")
endif()
