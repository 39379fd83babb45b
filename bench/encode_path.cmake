tarvex_benchmark(encode_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/encode_path.cpp
  DEPS extensions_upload platform_compression platform_framesource platform_pixelbuffer host_core PkgConfig::X264)
