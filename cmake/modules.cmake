# cv_module(<name> [NO_UNITY] [DEPS <targets>...])
# A module is a static library cv_<name> built from every .cpp in its folder (sub-folders included);
# its headers are included as "<name>/<file>.hpp" from src/.
# Its sources compile in unity batches of 8 (one compiler run parses the shared headers once for
# the batch), so file-local names (anonymous namespace, static) must differ between a module's
# files. NO_UNITY compiles each file alone: for a module whose names still clash.
function(cv_module name)
  cmake_parse_arguments(M "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(cv_${name} STATIC ${srcs})
  target_include_directories(cv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(cv_${name} PUBLIC ${M_DEPS} fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(cv_${name} REUSE_FROM cv_pch)
  if(NOT M_NO_UNITY)
    set_target_properties(cv_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# cv_tests(<module> [DEPS <targets>...] [LABEL unit|integration|e2e] [PER_SHARD <cases>])
# One GoogleTest executable per test folder, registered as CTest tests "test_<module>:<i>/<n>",
# each a GoogleTest shard of about PER_SHARD cases (default 20) in one process: see
# gtest-shards.cmake. One case alone: test_<module> --gtest_filter=Suite.Case.
function(cv_tests name)
  cmake_parse_arguments(T "" "LABEL;PER_SHARD" "DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_PER_SHARD)
    set(T_PER_SHARD 20)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE cv_${name} cv_test_support ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    CV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_precompile_headers(test_${name} REUSE_FROM cv_pch)
  # Test files share heavy headers (GoogleTest, the fakes): compiling them in batches parses those once.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # CTest lists the cases again whenever the executable is newer than its shard list.
  set(shards ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_shards.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"set(CV_EXE [=[$<TARGET_FILE:test_${name}>]=])
set(CV_NAME test_${name})
set(CV_LABEL ${T_LABEL})
set(CV_TIMEOUT 900)
set(CV_PER_SHARD ${T_PER_SHARD})
set(CV_OUT [=[${shards}]=])
if(NOT EXISTS \"\${CV_EXE}\")
  add_test(test_${name}_NOT_BUILT test_${name}_NOT_BUILT)
else()
  if(NOT EXISTS \"\${CV_OUT}\" OR \"\${CV_EXE}\" IS_NEWER_THAN \"\${CV_OUT}\")
    include([=[${PROJECT_SOURCE_DIR}/cmake/gtest-shards.cmake]=])
  endif()
  include(\"\${CV_OUT}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
