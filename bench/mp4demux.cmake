if(TARGET mp4demux)
  add_executable(mp4demux_bench ${CMAKE_CURRENT_LIST_DIR}/mp4demux_bench.cpp)
  target_link_libraries(mp4demux_bench PRIVATE mp4demux)
endif()
