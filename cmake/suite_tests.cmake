# Run by CTest before it reads a folder's tests (see clipsmith_tests): registers one CTest entry
# a test suite of the program TEST_PROGRAM. The suite list is read from the program itself and
# kept in SUITE_FILE until the program is rebuilt.
#
# A program start costs far more than most single cases under the sanitizers (about 0.3 s of
# processor time on a machine whose page faults are slow), and a suite's cases share fixtures
# and helpers, so one process a suite keeps the run lean without leaving any case out.
if(NOT EXISTS "${TEST_PROGRAM}")
  add_test("${TEST_NAME}_NOT_BUILT" "${TEST_NAME}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${SUITE_FILE}" OR "${TEST_PROGRAM}" IS_NEWER_THAN "${SUITE_FILE}")
  execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(entries "")
  set(labels "")
  if(TEST_LABELS)
    set(labels " LABELS [==[${TEST_LABELS}]==]")
  endif()
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = T");
    # their cases follow indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND entries
        "add_test([==[${TEST_NAME}:${suite}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${TEST_NAME}:${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
        " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]${labels})\n")
    endif()
  endforeach()
  file(WRITE "${SUITE_FILE}" "${entries}")
endif()
include("${SUITE_FILE}")
