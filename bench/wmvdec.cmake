# WMV decoder: 300 writer pictures (I only, I then P, I then P with B pictures, and I then P
# with the in-loop filter and two B pictures between anchors) against ffmpeg -threads 1, and the transform, prediction and edge
# filter kernels.
if(TARGET wmvdec AND TARGET wmvwrite)
  add_executable(wmvdec_bench ${CMAKE_CURRENT_LIST_DIR}/wmvdec_bench.cpp)
  target_link_libraries(wmvdec_bench PRIVATE wmvdec wmvwrite testsupport)
  set_target_properties(wmvdec_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_executable(wmvdec_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/wmvdec_kernels_bench.cpp)
  target_link_libraries(wmvdec_kernels_bench PRIVATE wmvdec wmvcommon benchmark::benchmark)
endif()
