# Script run by CTest: install and check the Lua reference (the script
# interface's package files); build an outside project with
# find_package(Quorvane) and with pkg-config, and run both; then build the
# example game on its own against the install and run its host from the
# folder that build made.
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

# The Lua reference: every package file of the sources, in the same folders,
# under share/doc/quorvane/scriptapi (where the README points), and nothing
# else there; the README names the files a game needs first.
set(reference "${prefix}/share/doc/quorvane/scriptapi")
file(GLOB_RECURSE sources RELATIVE "${SCRIPTAPI_SOURCE_DIR}" "${SCRIPTAPI_SOURCE_DIR}/*.pkg")
file(GLOB_RECURSE installed RELATIVE "${reference}" "${reference}/*")
list(SORT sources)
list(SORT installed)
if(NOT sources OR NOT installed STREQUAL sources)
  message(FATAL_ERROR "The Lua reference in ${reference} is not the package files of the sources.\n"
    "Installed: ${installed}\nSources: ${sources}")
endif()
foreach(file Quorvane.pkg graphics/Window.pkg graphics/Context.pkg foundation/Time.pkg graphics/Key.pkg
    scene/World.pkg scene/Camera.pkg scene/Light.pkg scene/DirectionalLight.pkg scene/PointLight.pkg
    scene/SpotLight.pkg geometry/Model.pkg scene/Entity.pkg physics/Shape.pkg physics/Collision.pkg
    sound/Sound.pkg sound/Source.pkg foundation/FileSystem.pkg foundation/Stream.pkg)
  if(NOT EXISTS "${reference}/${file}")
    message(FATAL_ERROR "The Lua reference has no ${file}")
  endif()
endforeach()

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

# The example game, as a project of its own: its host runs a script from the
# folder its build made (the installed assets, the game's scripts and map).
run("${CMAKE_COMMAND}" -S "${EXAMPLE_SOURCE_DIR}" -B "${WORK_DIR}/example" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/example")
set(folder "${WORK_DIR}/example/example")
foreach(file Maps/example.map game.lua Scripts/Example/mover.lua Scripts/Error.lua Fonts/Arial.ttf)
  if(NOT EXISTS "${folder}/${file}")
    message(FATAL_ERROR "The example's folder has no ${file}")
  endif()
endforeach()
file(WRITE "${folder}/check.lua" "System:Print('sin=' .. Math:Sin(90) .. ' property=' .. System:GetProperty('word'))\n")
execute_process(COMMAND "${WORK_DIR}/example/quorvane-lua" +script check.lua +word hello
  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "sin=1 property=hello")
  message(FATAL_ERROR "The example's host did not run its script (${rc}):\n${out}\n${err}")
endif()
