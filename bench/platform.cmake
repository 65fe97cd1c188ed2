# Platform layer and kernel stand-in: wake-up latency, locks, strings, lists, conversions.
if(TARGET platform)
  add_executable(platform_bench ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp)
  target_link_libraries(platform_bench PRIVATE platform benchmark::benchmark Threads::Threads)
endif()
