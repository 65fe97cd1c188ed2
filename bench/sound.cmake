# The clip processor's sound of a 60 s storyboard read in 200 ms blocks, against ffmpeg making
# the same mix with -threads 1.
if(TARGET engine AND TARGET player)
  clipsmith_tool(sound_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_bench.cpp DEPS engine player testsupport)
endif()
