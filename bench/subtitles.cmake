# subtitles: 600 text items saved through render as a subtitle-only movie against ffmpeg
# writing the same cues from SRT as mov_text; and the share of 600 subtitles in saving a
# 10-minute clip (the text step's time over the whole save).
if(TARGET render)
  clipsmith_tool(subtitles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/subtitles_bench.cpp DEPS testsupport)
  add_dependencies(subtitles_bench render)
  target_compile_definitions(subtitles_bench PRIVATE CLIPSMITH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()
