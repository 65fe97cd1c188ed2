# AAC encoder: speed against ffmpeg's encoder on 10 minutes of 44.1 kHz stereo, and the
# quality table (bit rate and SNR through ffmpeg and faad) beside ffmpeg's encoder.
if(TARGET aacenc AND TARGET aacenc_wav)
  add_executable(aacenc_bench ${CMAKE_CURRENT_LIST_DIR}/aacenc_bench.cpp)
  target_link_libraries(aacenc_bench PRIVATE aacenc aacenc_wav)
  add_executable(aacenc_quality ${CMAKE_CURRENT_LIST_DIR}/aacenc_quality.cpp)
  target_link_libraries(aacenc_quality PRIVATE aacenc aacenc_wav)
  add_dependencies(aacenc_quality aacenc_tool)
  target_compile_definitions(aacenc_quality PRIVATE CLIPSMITH_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
