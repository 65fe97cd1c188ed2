# photomovie: a 60 s movie of ten 1600x1200 photos with nine transitions saved by `render` at
# 320x240, 15 frames/s and 384 kbit/s, against ffmpeg making the same movie with one thread.
if(TARGET render)
  clipsmith_tool(photomovie_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/photomovie_bench.cpp DEPS testsupport)
  add_dependencies(photomovie_bench render)
  target_compile_definitions(photomovie_bench PRIVATE CLIPSMITH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()
