# Included by CTest (see cv_tests): lists a test executable's cases and writes the file that
# registers it as GoogleTest shards (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), each shard one process
# running every n-th case. A sanitized test binary costs about half a second of CPU to start and
# exit, so a process per case spent a third of the test run on start-ups. A failing shard's output
# names its failing cases ("[  FAILED  ] Suite.Case").
# Inputs: CV_EXE, CV_NAME, CV_LABEL, CV_TIMEOUT, CV_PER_SHARD (cases per shard), CV_OUT.
execute_process(
  COMMAND "${CV_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE cv_listing
  ERROR_VARIABLE cv_errors
  RESULT_VARIABLE cv_rc
  TIMEOUT 120)
if(NOT cv_rc EQUAL 0)
  message(FATAL_ERROR "${CV_EXE} --gtest_list_tests failed (${cv_rc}):\n${cv_listing}${cv_errors}")
endif()

# Case lines are indented under their "Suite." line; parameter comments follow a '#'.
string(REPLACE "\n" ";" cv_lines "${cv_listing}")
set(cv_cases 0)
foreach(cv_line IN LISTS cv_lines)
  if(cv_line MATCHES "^  [^ #]")
    math(EXPR cv_cases "${cv_cases} + 1")
  endif()
endforeach()

math(EXPR cv_shards "(${cv_cases} + ${CV_PER_SHARD} - 1) / ${CV_PER_SHARD}")
if(cv_shards LESS 1)
  set(cv_shards 1)
endif()

set(cv_content "# ${CV_EXE}: ${cv_cases} cases.\n")
math(EXPR cv_last "${cv_shards} - 1")
foreach(cv_i RANGE ${cv_last})
  math(EXPR cv_n "${cv_i} + 1")
  set(cv_test "${CV_NAME}:${cv_n}/${cv_shards}")
  string(APPEND cv_content
    "add_test([=[${cv_test}]=] [=[${CV_EXE}]=])\n"
    "set_tests_properties([=[${cv_test}]=] PROPERTIES LABELS [=[${CV_LABEL}]=] TIMEOUT ${CV_TIMEOUT}"
    " ENVIRONMENT [=[GTEST_TOTAL_SHARDS=${cv_shards};GTEST_SHARD_INDEX=${cv_i}]=])\n")
endforeach()
file(WRITE "${CV_OUT}" "${cv_content}")
