# Included by every folder that links wavfile. The top level adds tools/ after the folders
# that use it, or not at all in a narrowed build, so whichever comes first brings it in.
if(NOT TARGET wavfile)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/wav ${CMAKE_BINARY_DIR}/tools/wav)
endif()
