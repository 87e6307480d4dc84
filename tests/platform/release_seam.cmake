# Run as a script: configures SOURCE in BUILD with nothing but -DCMAKE_BUILD_TYPE=Release, compiles
# the test seam's object there and fails when the object names one of the seam's variables. When
# this build has the seam on (OWN_SEAM), its own object OWN_OBJECT must name each: the search would
# see them.
set(variables CV_TEST_PAUSE_AT CV_TEST_RESUME CV_TEST_SWITCH)
set(object src/platform/CMakeFiles/cv_platform.dir/test_seam.cpp.o)

if(OWN_SEAM)
  foreach(variable IN LISTS variables)
    file(STRINGS "${OWN_OBJECT}" found REGEX "${variable}")
    if(NOT found)
      message(FATAL_ERROR "${OWN_OBJECT} was built with the seam on, yet no ${variable} is found in it")
    endif()
  endforeach()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G Ninja -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the release build failed:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --target "${object}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the seam in the release build failed:\n${out}")
endif()
foreach(variable IN LISTS variables)
  file(STRINGS "${BUILD}/${object}" found REGEX "${variable}")
  if(found)
    message(FATAL_ERROR "the default release build holds the test seam: ${found}")
  endif()
endforeach()
message(STATUS "the default release build holds none of ${variables}")
