# Copies the current page sources and tests into the build's page folder and runs Vitest once.
file(REMOVE_RECURSE ${WORK}/src ${WORK}/tests)
file(COPY ${SRC}/src ${SRC}/tests DESTINATION ${WORK})
file(COPY ${SRC}/vite.config.js DESTINATION ${WORK})
execute_process(COMMAND npx --no-install vitest run --reporter=dot
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vitest failed (${rc})")
endif()
