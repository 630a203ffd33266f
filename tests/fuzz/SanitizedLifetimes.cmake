# Test programs that also run under AddressSanitizer and LeakSanitizer in the
# fuzz tree (built by clang there), as the suite's sanitized.* tests: scripts
# that end what the engine is ending (worlds, parents, prefabs) from an
# entity's "Delete", a hook or a class's "Cleanup", and frames that go on
# after the objects they worked with were released (contact records of freed
# bodies, a window released under its frames, random changes and releases
# from every physics hook), and characters given sizes that are not finite
# numbers. Each source is one of the normal suite's test files.
#
# Included twice by CMakeLists.txt beside it: in the fuzz tree, where it
# builds the programs as part of fuzz_targets, and in the normal tree, where
# it adds a test per program that runs the fuzz tree's build of it.
set(_sanitized_lifetimes
  scene/script_lifetime
  physics/characters
  physics/collision_records
  physics/freed_bodies
  physics/hook_changes
  graphics/window_release_frames
  graphics/target_orders
  maps/map_lifetime)

foreach(_source IN LISTS _sanitized_lifetimes)
  string(REPLACE "/" "_" _target "${_source}")
  if(QUORVANE_FUZZ)
    set(_tests "${PROJECT_SOURCE_DIR}/tests")
    add_executable(sanitized_${_target} "${_tests}/${_source}_test.cpp" "${_tests}/support/KeepLoadedLibraries.cpp")
    target_include_directories(sanitized_${_target} PRIVATE "${_tests}")
    target_link_libraries(sanitized_${_target} PRIVATE quorvane GTest::gtest GTest::gtest_main)
    target_compile_options(sanitized_${_target} PRIVATE -Wall -Wextra -Wno-overloaded-virtual)
    target_compile_definitions(sanitized_${_target} PRIVATE
      QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QUORVANE_ASSETS_DIR="${PROJECT_SOURCE_DIR}/assets"
      QUORVANE_BUILD_ASSETS_DIR="${QUORVANE_BUILD_ASSETSDIR}")
    add_dependencies(fuzz_targets sanitized_${_target})
  else()
    # The window test needs an X display, as every rendering test does. A
    # long program runs in shards side by side (Google Test's own sharding),
    # each well inside the limit on a busy machine.
    set(_shards 1)
    if(_target STREQUAL "graphics_target_orders")
      set(_shards 3)
    endif()
    math(EXPR _last "${_shards} - 1")
    foreach(_shard RANGE ${_last})
      set(_name sanitized.${_target})
      set(_environment "${QUORVANE_LSAN_OPTIONS};ALSOFT_DRIVERS=null")
      if(_shards GREATER 1)
        string(APPEND _name "_${_shard}")
        list(APPEND _environment "GTEST_TOTAL_SHARDS=${_shards}" "GTEST_SHARD_INDEX=${_shard}")
      endif()
      add_test(NAME ${_name} COMMAND "${PROJECT_BINARY_DIR}/fuzz/tests/fuzz/sanitized_${_target}")
      set_tests_properties(${_name} PROPERTIES FIXTURES_REQUIRED fuzz_tree
        TIMEOUT 1200 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        ENVIRONMENT "${_environment}")
    endforeach()
  endif()
endforeach()
