# Audio processing beside ffmpeg and sox: build/bin/audioproc_bench.
if(TARGET audioproc)
  add_executable(audioproc_bench ${CMAKE_CURRENT_LIST_DIR}/audioproc_bench.cpp)
  target_link_libraries(audioproc_bench PRIVATE audioproc)
endif()
