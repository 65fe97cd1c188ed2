# MPEG-4 / H.263 video decoder: 300 pictures at 320x240 and 640x480 against ffmpeg -threads 1,
# and the kernels, scalar against SIMD.
if(TARGET mpeg4dec)
  add_executable(mpeg4dec_bench ${CMAKE_CURRENT_LIST_DIR}/mpeg4dec_bench.cpp)
  target_link_libraries(mpeg4dec_bench PRIVATE mpeg4dec testsupport)
  set_target_properties(mpeg4dec_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_executable(mpeg4dec_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/mpeg4dec_kernels_bench.cpp)
  target_link_libraries(mpeg4dec_kernels_bench PRIVATE mpeg4dec benchmark::benchmark)
endif()
