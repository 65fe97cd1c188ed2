# Video encoder: kernel timings (scalar against SSE2) and whole-sequence runs against ffmpeg.
if(TARGET mpeg4enc)
  add_executable(mpeg4enc_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/mpeg4enc_kernels_bench.cpp)
  target_link_libraries(mpeg4enc_kernels_bench PRIVATE mpeg4enc benchmark::benchmark)
  add_executable(mpeg4enc_bench ${CMAKE_CURRENT_LIST_DIR}/mpeg4enc_bench.cpp)
  target_link_libraries(mpeg4enc_bench PRIVATE mpeg4enc)
  target_compile_definitions(mpeg4enc_bench PRIVATE CLIPSMITH_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(mpeg4enc_bench m4venc)
endif()
