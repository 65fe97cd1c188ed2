if(TARGET frameproc)
  clipsmith_tool(frameproc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frameproc_bench.cpp DEPS frameproc testsupport)
endif()
