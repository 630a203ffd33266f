# Configures (once) and builds the fuzz tree: the engine, the fuzz targets and
# the one test program that also runs under the sanitizers there,
# compiled by clang with libFuzzer's instrumentation and the sanitizers.
# Nothing else of the project is built there.
#   cmake -DSOURCE_DIR=<project> -DBINARY_DIR=<tree> [-DJOBS=n] -P BuildFuzzTree.cmake
if(NOT SOURCE_DIR OR NOT BINARY_DIR)
  message(FATAL_ERROR "SOURCE_DIR and BINARY_DIR are required")
endif()
if(NOT JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
  if(JOBS GREATER 4)
    set(JOBS 4)
  endif()
endif()

if(NOT EXISTS "${BINARY_DIR}/CMakeCache.txt")
  find_program(CLANG_C NAMES clang clang-14 REQUIRED)
  find_program(CLANG_CXX NAMES clang++ clang++-14 REQUIRED)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G Ninja
      # Optimised lightly, with line tables for the reports' stack traces
      # and the engine's assertions on: quick to build, quick to run.
      -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only"
      "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only"
      -DCMAKE_C_COMPILER=${CLANG_C} -DCMAKE_CXX_COMPILER=${CLANG_CXX}
      -DQUORVANE_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${BINARY_DIR}/CMakeCache.txt")
    message(FATAL_ERROR "Configuring the fuzz tree failed")
  endif()
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target fuzz_targets --parallel ${JOBS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Building the fuzz targets failed")
endif()
