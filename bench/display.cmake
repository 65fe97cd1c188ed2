if(TARGET display)
  clipsmith_tool(display_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp DEPS display testsupport)
endif()
if(TARGET display_backends)
  clipsmith_tool(display_backends_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_backends_bench.cpp
    DEPS display_backends testsupport)
endif()
if(TARGET display)
  clipsmith_tool(display_codegen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_codegen_bench.cpp
    DEPS display testsupport)
endif()
