if(TARGET mp4)
  add_executable(mp4write_bench ${CMAKE_CURRENT_LIST_DIR}/mp4write_bench.cpp)
  target_link_libraries(mp4write_bench PRIVATE mp4)
endif()
