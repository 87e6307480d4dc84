# Run as a script: configures SOURCE in BUILD with nothing but -DCMAKE_BUILD_TYPE=Release, compiles
# the test seam's object there and fails when the object names the seam's variable. When this
# build has the seam on (OWN_SEAM), its own object OWN_OBJECT must name it: the search would see it.
set(variable "CV_TEST_PAUSE_AT")
set(object src/platform/CMakeFiles/cv_platform.dir/test_seam.cpp.o)

if(OWN_SEAM)
  file(STRINGS "${OWN_OBJECT}" found REGEX "${variable}")
  if(NOT found)
    message(FATAL_ERROR "${OWN_OBJECT} was built with the seam on, yet no ${variable} is found in it")
  endif()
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
file(STRINGS "${BUILD}/${object}" found REGEX "${variable}")
if(found)
  message(FATAL_ERROR "the default release build holds the test seam: ${found}")
endif()
message(STATUS "the default release build holds no ${variable}")
