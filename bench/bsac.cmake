# ER BSAC decoder: 10 minutes of 44.1 kHz stereo re-coded by the writer from a 64 kbit/s AAC-LC
# stream, through the public entries, against ffmpeg -threads 1 decoding that AAC-LC stream.
if(TARGET bsac AND TARGET bsacwrite)
  add_executable(bsac_bench ${CMAKE_CURRENT_LIST_DIR}/bsac_bench.cpp)
  target_link_libraries(bsac_bench PRIVATE bsac bsacwrite)
  set_target_properties(bsac_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
