if(TARGET display)
  clipsmith_tool(display_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp DEPS display testsupport)
endif()
