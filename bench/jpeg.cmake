# JPEG codec: decode a 2048x1536 photo at scales 1 and 8 and encode a 640x480 picture, timed
# beside the reference library on the same data in the same run.
if(TARGET imagejpeg)
  find_package(JPEG QUIET)
  if(JPEG_FOUND)
    add_executable(jpeg_bench ${CMAKE_CURRENT_LIST_DIR}/jpeg_bench.cpp)
    target_link_libraries(jpeg_bench PRIVATE imagejpeg testsupport JPEG::JPEG)
    set_target_properties(jpeg_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
endif()
