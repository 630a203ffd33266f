# Script run by CTest: install, build an outside project with
# find_package(Quorvane) and with pkg-config, and run both.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Command failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${QUORVANE_BINARY_DIR}" --prefix "${prefix}")
run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer" +greeting hello)
if(NOT LAST_OUTPUT MATCHES "greeting=hello")
  message(FATAL_ERROR "Outside project printed unexpected output:\n${LAST_OUTPUT}")
endif()

# The pkg-config file describes the same library.
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig")
run(pkg-config --variable=assetsdir quorvane)
string(STRIP "${LAST_OUTPUT}" assetsdir)
if(NOT EXISTS "${assetsdir}/Scripts/Error.lua")
  message(FATAL_ERROR "pkg-config's assetsdir does not hold the engine's scripts: ${assetsdir}")
endif()
run(pkg-config --cflags --libs quorvane)
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++17 ${EXTRA_FLAGS} "${CONSUMER_SOURCE_DIR}/main.cpp" -o "${WORK_DIR}/consumer-pc" ${flags})
run("${WORK_DIR}/consumer-pc" +greeting pc)
if(NOT LAST_OUTPUT MATCHES "greeting=pc")
  message(FATAL_ERROR "pkg-config build printed unexpected output:\n${LAST_OUTPUT}")
endif()
