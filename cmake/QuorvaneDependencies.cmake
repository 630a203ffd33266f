# Every outside library the engine uses, found once. This file is also
# installed with the package so that an outside project gets the same targets.
include_guard(GLOBAL)
include(CMakeFindDependencyMacro)

set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
find_package(glfw3 REQUIRED)
# Xlib itself: the platform layer keeps X errors on the window system's
# connection from ending the process.
find_package(X11 REQUIRED)
find_package(GLEW REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(pugixml REQUIRED)
find_package(OpenAL REQUIRED)
find_package(Lua51 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(QV_ENET REQUIRED IMPORTED_TARGET GLOBAL libenet)
pkg_check_modules(QV_MINIZIP REQUIRED IMPORTED_TARGET GLOBAL minizip)
pkg_check_modules(QV_BULLET REQUIRED IMPORTED_TARGET GLOBAL bullet)

if(NOT TARGET Quorvane::lua)
  add_library(Quorvane::lua INTERFACE IMPORTED GLOBAL)
  set_target_properties(Quorvane::lua PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LUA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${LUA_LIBRARIES}")
endif()

# tolua++ for Lua 5.1 ships no package file: the generator, header and static
# runtime are found by hand. Its header includes "lua.h", so it needs Lua's
# include directory, and its runtime links the C Lua library.
find_program(TOLUA_EXECUTABLE NAMES tolua++5.1 REQUIRED)
find_path(TOLUA_INCLUDE_DIR tolua++.h REQUIRED)
find_library(TOLUA_LIBRARY NAMES libtolua++5.1.a tolua++5.1 REQUIRED)
if(NOT TARGET Quorvane::tolua)
  add_library(Quorvane::tolua INTERFACE IMPORTED GLOBAL)
  set_target_properties(Quorvane::tolua PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TOLUA_INCLUDE_DIR};${LUA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${TOLUA_LIBRARY};Quorvane::lua")
endif()

# Recast and Detour: headers in one folder, one library per module.
find_path(RECAST_INCLUDE_DIR Recast.h PATH_SUFFIXES recastnavigation REQUIRED)
set(_qv_recast_libs)
foreach(_lib Recast Detour DetourCrowd DetourTileCache DebugUtils)
  find_library(RECAST_${_lib}_LIBRARY NAMES ${_lib} REQUIRED)
  list(APPEND _qv_recast_libs "${RECAST_${_lib}_LIBRARY}")
endforeach()
if(NOT TARGET Quorvane::recast)
  add_library(Quorvane::recast INTERFACE IMPORTED GLOBAL)
  set_target_properties(Quorvane::recast PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RECAST_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_qv_recast_libs}")
endif()

# HACD (convex decomposition) comes with Bullet's extras.
find_path(HACD_INCLUDE_DIR HACD/hacdHACD.h PATH_SUFFIXES bullet REQUIRED)
find_library(HACD_LIBRARY NAMES HACD REQUIRED)
if(NOT TARGET Quorvane::hacd)
  add_library(Quorvane::hacd INTERFACE IMPORTED GLOBAL)
  set_target_properties(Quorvane::hacd PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${HACD_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${HACD_LIBRARY}")
endif()

set(QUORVANE_DEPENDENCY_TARGETS
  OpenGL::GL glfw X11::X11 GLEW::GLEW ZLIB::ZLIB Freetype::Freetype pugixml::pugixml
  OpenAL::OpenAL Quorvane::tolua Quorvane::lua PkgConfig::QV_ENET
  PkgConfig::QV_MINIZIP PkgConfig::QV_BULLET Quorvane::recast Quorvane::hacd
  Threads::Threads ${CMAKE_DL_LIBS})
