if(TARGET frameproc)
  clipsmith_tool(imagebuf_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagebuf_bench.cpp DEPS frameproc)
endif()
