# Makes the Windows zip with CPack (as the README says), checks that it holds
# exactly the distribution, unpacks it and runs bin/vesk.exe dump from the
# unpacked folder, against the simulated reader it carries.
#   cmake -DCPACK=... -DBUILD=... -DWORK=... -DVERSION=... -DARCH=x64|x86
#         -DEMULATOR=<wine-run;prefix;loader> -P zip_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -G ZIP -B ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(name Vesk_RD-${VERSION}-windows-${ARCH})
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/${name}.zip)
  message(FATAL_ERROR "cpack -G ZIP failed (${rc}):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/${name}.zip
  WORKING_DIRECTORY ${WORK}/unpacked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unpacking ${name}.zip failed")
endif()

set(root ${WORK}/unpacked/${name})
file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
list(TRANSFORM files REPLACE "/Vesk_RDTargets-[a-z]+\\.cmake$" "/Vesk_RDTargets-CONFIG.cmake")
list(SORT files)
set(expected
  README.md
  bin/Vesk_RD.dll
  bindings/csharp/VeskRD.cs
  bindings/pascal/VeskRD.pas
  bindings/python/build_backend/vesk_build.py
  bindings/python/pyproject.toml
  bindings/python/vesk_rd/__init__.py
  bindings/python/vesk_rd/py.typed
  bin/vesk-check-reader.exe
  bin/vesk.exe
  include/RfReader.h
  include/Vesk_RD.h
  lib/Vesk_RD.lib
  lib/cmake/Vesk_RD/Vesk_RDConfig.cmake
  lib/cmake/Vesk_RD/Vesk_RDConfigVersion.cmake
  lib/cmake/Vesk_RD/Vesk_RDTargets-CONFIG.cmake
  lib/cmake/Vesk_RD/Vesk_RDTargets.cmake
  lib/libVesk_RD.dll.a
  lib/pkgconfig/vesk_rd.pc
  readers/pcsc/RfReader.dll
  readers/pn532/RfReader.dll
  readers/sim/RfReader.dll)
list(SORT expected)
if(NOT files STREQUAL expected)
  string(REPLACE ";" "\n  " files "${files}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "${name}.zip holds\n  ${files}\nexpected\n  ${expected}")
endif()
message(STATUS "${name}.zip: ${files}")

# From the unpacked folder, as a user runs it: vesk.exe finds Vesk_RD.dll
# beside itself and ../readers/sim/RfReader.dll.
execute_process(COMMAND ${EMULATOR} ${root}/bin/vesk.exe dump
  WORKING_DIRECTORY ${root}/bin RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\n64 of 64 blocks read, every key known \\(16 logins\\)\n$")
  message(FATAL_ERROR "vesk.exe dump from the unpacked zip: exit ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${root}/bin/vesk.exe --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "vesk ${VERSION}\n")
  message(FATAL_ERROR "vesk.exe --version: exit ${rc}, '${out}'")
endif()
message(STATUS "vesk.exe dump from the unpacked zip: 64 of 64 blocks read; ${out}")
