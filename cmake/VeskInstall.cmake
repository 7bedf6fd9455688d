# `cmake --install`, the CMake package, vesk_rd.pc and CPack (DEB on Linux,
# ZIP on Windows). Only what a host application needs is installed: the
# recording readers, vesk-vcard, vesk-vpn532 and the test programs stay in
# the build.
include(CMakePackageConfigHelpers)

set(VESK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vesk_RD)

install(TARGETS Vesk_RD EXPORT Vesk_RDTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/Vesk_RD.h ${PROJECT_SOURCE_DIR}/include/RfReader.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Vesk_RD::RfReader: the reader-library contract, for reader authors.
install(TARGETS vesk_rf_api EXPORT Vesk_RDTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Every reader library is called libRfReader.so / RfReader.dll: each gets a
# folder of its own.
foreach(reader "rfsim;sim" "pcsc_reader;pcsc" "pn532_reader;pn532")
  list(GET reader 0 target)
  list(GET reader 1 folder)
  # On Windows a reader's import library would go to lib/ by default, where
  # the two readers' would collide; nothing links to a reader, so it stays
  # out of the install.
  install(TARGETS ${target}
    LIBRARY DESTINATION ${VESK_INSTALL_READERSDIR}/${folder}
    RUNTIME DESTINATION ${VESK_INSTALL_READERSDIR}/${folder}
    ARCHIVE DESTINATION ${VESK_INSTALL_READERSDIR}/${folder} COMPONENT reader_import_libraries EXCLUDE_FROM_ALL)
endforeach()

install(TARGETS vesk vesk-check-reader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bindings' sources, for host authors in C#, Pascal/Delphi and Python.
# The Python package finds the library of this install from where it lies.
if(WIN32)
  set(VESK_INSTALL_BINDINGSDIR bindings)
else()
  set(VESK_INSTALL_BINDINGSDIR ${CMAKE_INSTALL_DATADIR}/Vesk_RD/bindings)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/VeskRD.cs DESTINATION ${VESK_INSTALL_BINDINGSDIR}/csharp)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/pascal/VeskRD.pas DESTINATION ${VESK_INSTALL_BINDINGSDIR}/pascal)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/pyproject.toml DESTINATION ${VESK_INSTALL_BINDINGSDIR}/python)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/build_backend/vesk_build.py
  DESTINATION ${VESK_INSTALL_BINDINGSDIR}/python/build_backend)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/vesk_rd/__init__.py ${PROJECT_SOURCE_DIR}/bindings/python/vesk_rd/py.typed
  DESTINATION ${VESK_INSTALL_BINDINGSDIR}/python/vesk_rd)

if(WIN32)
  # The MSVC-style import library, made from the .def the DLL was linked with.
  install(FILES ${VESK_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# find_package(Vesk_RD): the targets Vesk_RD::Vesk_RD and Vesk_RD::RfReader,
# and Vesk_RD_READERS_DIR for the folder holding sim/, pcsc/ and pn532/.
install(EXPORT Vesk_RDTargets NAMESPACE Vesk_RD:: DESTINATION ${VESK_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Vesk_RDConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/Vesk_RDConfig.cmake
  INSTALL_DESTINATION ${VESK_INSTALL_CMAKEDIR}
  PATH_VARS VESK_INSTALL_READERSDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/Vesk_RDConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/Vesk_RDConfig.cmake ${CMAKE_BINARY_DIR}/package/Vesk_RDConfigVersion.cmake
  DESTINATION ${VESK_INSTALL_CMAKEDIR})

# vesk_rd.pc finds the prefix from its own folder, so the same file serves
# any --prefix, DESTDIR and the packages.
set(VESK_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VESK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/vesk_rd.pc.in ${CMAKE_BINARY_DIR}/package/vesk_rd.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vesk_rd.pc DESTINATION ${VESK_PKGCONFIGDIR})

# Packages: `cpack -G DEB` in a Linux build folder, `cpack -G ZIP` in a
# Windows one (scripts/package runs them).
set(CPACK_PACKAGE_NAME Vesk_RD)
set(CPACK_PACKAGE_VENDOR "Vesk_RD")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mifare Classic cards through twelve C functions over a reader library")
set(CPACK_PACKAGE_CONTACT "Vesk_RD maintainers <vesk-rd@example.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${VESK_WIN_ARCH})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME vesk-rd)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libVesk_RD.so with its header, CMake package and pkg-config file;
the simulated, the PC/SC and the PN532 serial reader library (libRfReader.so, each in its own
folder under /usr/lib/Vesk_RD/readers); the vesk command; RfReader.h and
vesk-check-reader for authors of reader libraries; the C#, Pascal/Delphi and
Python bindings' sources under /usr/share/Vesk_RD/bindings.")
  # Depends from the binaries' own needs (libpcsclite1 for the PC/SC reader).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # CPack would name this machine's architecture.
  if(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VESK_DEB_ARCH})
  endif()
endif()
include(CPack)
