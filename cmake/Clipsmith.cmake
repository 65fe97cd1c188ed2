# Helpers that give every folder the same shape: one static library, one test executable,
# fuzz targets that replay their corpus in ordinary builds and fuzz for real under clang.

# clipsmith_library(NAME SOURCES a.cpp ... [DEPS lib ...])
function(clipsmith_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# The GoogleTest header, compiled once for the whole build: parsing it is about half the
# compile time of a small test file. It is built as the test programs are (an executable
# target, the test files' optimisation), so the compilers accept it for their test files;
# the other sources of a test program compile without it.
add_executable(clipsmith_test_header ${CMAKE_CURRENT_LIST_DIR}/test_header.cpp)
set_target_properties(clipsmith_test_header PROPERTIES UNITY_BUILD OFF)
target_link_libraries(clipsmith_test_header PRIVATE GTest::gtest)
target_compile_definitions(clipsmith_test_header PRIVATE
  CLIPSMITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  CLIPSMITH_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_compile_options(clipsmith_test_header PRIVATE ${CLIPSMITH_TEST_OPT})
target_precompile_headers(clipsmith_test_header PRIVATE <gtest/gtest.h>)

# Test files compiled together: each test file pays again for the test framework's and the
# standard library's templates it instantiates, which is most of its compile time, so a
# program's test files are compiled CLIPSMITH_TEST_BATCH at a time as one unit (a generated
# file that includes them). Names at file scope of test files (anonymous namespaces too) must
# therefore differ within a program. The list named by files_var is replaced by the units to
# compile; the test files stay in the target as headers.
set(CLIPSMITH_TEST_BATCH 8 CACHE STRING "Test files compiled together as one unit (1: each alone)")
function(_clipsmith_batch_test_files name files_var)
  set(files ${${files_var}})
  list(LENGTH files count)
  if(CLIPSMITH_TEST_BATCH LESS_EQUAL 1 OR count LESS 2)
    return()
  endif()
  set(units)
  set(index 0)
  while(files)
    set(content "// Generated: test files of ${name} compiled as one unit.\n")
    foreach(i RANGE 1 ${CLIPSMITH_TEST_BATCH})
      if(NOT files)
        break()
      endif()
      list(POP_FRONT files source)
      get_filename_component(path ${source} ABSOLUTE)
      string(APPEND content "#include \"${path}\"\n")
      set_property(SOURCE ${source} PROPERTY HEADER_FILE_ONLY ON)
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_unit${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
  endwhile()
  target_sources(${name} PRIVATE ${units})
  set(${files_var} ${units} PARENT_SCOPE)
endfunction()

# clipsmith_tests(NAME SOURCES a_test.cpp ... [DEPS lib ...] [LABELS label ...]
#                 [COMPUTING a_test.cpp ...])
# One GoogleTest executable a folder; each test suite is registered with CTest. The label
# "threads" marks programs whose cases the ThreadSanitizer stage of scripts/test runs.
# CLIPSMITH_TEST_OPT, when set, is the optimisation of the test files (*_test.cpp): most of
# their compile time goes to expanding the test macros and little of the run time is theirs.
# Helper sources, and the test files listed as COMPUTING (reference models, long loops of
# their own), keep the build's level.
function(clipsmith_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;COMPUTING" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY CLIPSMITH_TEST_PROGRAMS ${name})
  # Its test files come in batches of their own (below); its other sources are few.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CLIPSMITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CLIPSMITH_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_precompile_headers(${name} REUSE_FROM clipsmith_test_header)
  set(test_files)
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "_test\\.cpp$" AND NOT source IN_LIST ARG_COMPUTING)
      list(APPEND test_files ${source})
    else()
      set_property(SOURCE ${source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  _clipsmith_batch_test_files(${name} test_files)
  foreach(source IN LISTS test_files)
    # gcc reports the string copies of the standard headers when they come through the
    # precompiled header (it no longer takes them for system headers): false reports,
    # off for these files.
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${CLIPSMITH_TEST_OPT}
      $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds> $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>
      $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict> $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overread>)
  endforeach()
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY CLIPSMITH_THREAD_TEST_PROGRAMS ${name})
  endif()
  # One CTest entry a suite (cmake/suite_tests.cmake says why), listed when CTest starts.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(TEST_NAME [==[${name}]==])
set(TEST_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TEST_ENVIRONMENT [==[CLIPSMITH_BIN=${CMAKE_BINARY_DIR}/bin]==])
set(TEST_LABELS [==[${ARG_LABELS}]==])
set(SUITE_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/suite_tests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# clipsmith_test_support(NAME SOURCES a.cpp ... [DEPS lib ...])
# Fixtures and doubles that several test programs share: a static library compiled once rather
# than once in each program. Its sources are compiled file by file, so that a program takes in
# only the fixtures it uses (and their dependencies); like a test program's helper sources, they
# know the source and build folders and keep the build's optimisation. It is no part of
# `product`.
function(clipsmith_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CLIPSMITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CLIPSMITH_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY CLIPSMITH_TEST_SUPPORT ${name})
endfunction()

# clipsmith_tool(NAME SOURCES main.cpp ... [DEPS lib ...]): a command-line tool in <build>/bin.
function(clipsmith_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# clipsmith_fuzzer(NAME SOURCES fuzz.cpp ... [DEPS lib ...] [CORPUS dir] [RUNS n]
#                  [MALLOC_LIMIT_MB n])
# The source defines LLVMFuzzerTestOneInput. Under CLIPSMITH_FUZZ (clang) it is a libFuzzer
# binary run for RUNS inputs from its seed corpus; otherwise a driver replays the corpus once
# (unless CLIPSMITH_FUZZ_REPLAY is off).
# MALLOC_LIMIT_MB fails the run on any single allocation above it, for parsers whose memory
# must stay within a bound set by their input.
function(clipsmith_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS;MALLOC_LIMIT_MB" "SOURCES;DEPS" ${ARGN})
  if(NOT CLIPSMITH_FUZZ AND NOT CLIPSMITH_FUZZ_REPLAY)
    return()
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  set(limit "")
  if(ARG_MALLOC_LIMIT_MB)
    set(limit "-malloc_limit_mb=${ARG_MALLOC_LIMIT_MB}")
  endif()
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  if(CLIPSMITH_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
    add_test(NAME ${name} COMMAND sh -c
      "mkdir -p '${work}' '${ARG_CORPUS}' && exec '$<TARGET_FILE:${name}>' -runs=${ARG_RUNS} -max_len=65536 -seed=1 ${limit} '${work}' '${ARG_CORPUS}'")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${name} COMMAND ${name} ${ARG_CORPUS})
  endif()
endfunction()

# clipsmith_resources(TARGET SOURCE file.res.txt [PROGRAM])
# Compiles a module's resource text with rescomp at build time and adds the C++ file it makes
# to the target: a library then exports WinapiResourceBlob, the program (PROGRAM) defines
# ProgramResourceBlob. Bitmaps the text names are tracked through rescomp's depfile.
function(clipsmith_resources target source)
  cmake_parse_arguments(ARG "PROGRAM" "" "" ${ARGN})
  get_filename_component(source_path ${source} ABSOLUTE)
  get_filename_component(stem ${source} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_res.cpp)
  set(flags)
  if(ARG_PROGRAM)
    set(flags --program)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND rescomp ${source_path} ${output} ${flags} --depfile ${output}.d
    DEPENDS rescomp ${source_path}
    DEPFILE ${output}.d
    COMMENT "Compiling resources ${source}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# Links the reference AMR-NB library into a test program where it is installed and defines
# CLIPSMITH_HAVE_OPENCORE; without it the tests skip their AMR cases.
function(clipsmith_reference_amr target)
  if(NOT TARGET PkgConfig::CLIPSMITH_OPENCORE_AMRNB)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
      pkg_check_modules(CLIPSMITH_OPENCORE_AMRNB IMPORTED_TARGET GLOBAL opencore-amrnb)
    endif()
  endif()
  if(TARGET PkgConfig::CLIPSMITH_OPENCORE_AMRNB)
    target_link_libraries(${target} PRIVATE PkgConfig::CLIPSMITH_OPENCORE_AMRNB)
    target_compile_definitions(${target} PRIVATE CLIPSMITH_HAVE_OPENCORE)
  endif()
endfunction()

# clipsmith_compile_alone(TARGET [source ...])
# Keeps sources (paths from the top of the tree) out of their target's unity units; without
# sources, every source of the target is compiled alone.
function(clipsmith_compile_alone target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  foreach(source IN LISTS ARGN)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
