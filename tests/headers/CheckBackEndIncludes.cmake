# Script run by CTest: lists every include of an engine back-end header
# (BACKEND_REGEX matches a back-end folder) made by a file under SOURCE_DIR
# that is neither in a back-end folder itself nor the start-up unit
# BackEnds.cpp, and fails when there is one.
file(GLOB_RECURSE _files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(_found "")
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${_file}")
  if(_rel MATCHES "${BACKEND_REGEX}" OR _rel STREQUAL "BackEnds.cpp")
    continue()
  endif()
  # Engine headers are included with quotes; <enet/enet.h> and the like are
  # outside libraries, not back ends.
  file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    if(_line MATCHES "\"([^\"]*)\"")
      set(_path "/${CMAKE_MATCH_1}")
      if(_path MATCHES "${BACKEND_REGEX}")
        string(APPEND _found "  ${_rel}: ${_line}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "Back-end headers included outside the back ends:\n${_found}")
endif()
message(STATUS "No back-end header is included outside the back ends.")
