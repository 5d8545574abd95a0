# What `cmake --install` and CPack ship: the library, its header and package files, the tool and its
# manual page, the licence; Debian packages split as Debian splits them, a zip for Windows.
#
# Components: runtime (the shared library), dev (header, link library, CMake and pkg-config files),
# tool (the command-line tool, its manual page; whatever tools/ installs lands here).
include(CMakePackageConfigHelpers)

option(LEXIPORT_DEBIAN_PACKAGES "Lay out the install as Debian packages (prefix /usr)" OFF)
set(LEXIPORT_PACKAGE_CONTACT "lexiport developers <lexiport@example.org>" CACHE STRING
  "Maintainer named in the Debian packages")

set(LEXIPORT_DEB_RUNTIME liblexiport${PROJECT_VERSION_MAJOR})
set(LEXIPORT_DEB_DEV liblexiport-dev)
set(LEXIPORT_DEB_TOOL lexiport)

# ---- The library and its header -------------------------------------------------------------------
install(TARGETS lexiport EXPORT lexiportTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/lexiport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# ---- CMake package: lexiport::lexiport, with SQLite as an interface dependency ------------------------
set(LEXIPORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lexiport)
install(EXPORT lexiportTargets NAMESPACE lexiport:: DESTINATION ${LEXIPORT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/lexiportConfig.cmake.in
  ${CMAKE_BINARY_DIR}/lexiportConfig.cmake INSTALL_DESTINATION ${LEXIPORT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lexiportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lexiportConfig.cmake ${CMAKE_BINARY_DIR}/lexiportConfigVersion.cmake
  DESTINATION ${LEXIPORT_CMAKE_DIR} COMPONENT dev)

# ---- pkg-config: relocatable, the prefix found from the .pc's own folder ------------------------------
set(LEXIPORT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${LEXIPORT_PC_DIR}")
  set(LEXIPORT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH LEXIPORT_PC_UP "/root/${LEXIPORT_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" LEXIPORT_PC_UP "${LEXIPORT_PC_UP}")
  set(LEXIPORT_PC_PREFIX "\${pcfiledir}/${LEXIPORT_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(LEXIPORT_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(LEXIPORT_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
# On Windows the zip carries no sqlite3.pc for the Requires line; hosts use the CMake package.
if(NOT WIN32)
  configure_file(cmake/lexiport.pc.in ${CMAKE_BINARY_DIR}/lexiport.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lexiport.pc DESTINATION ${LEXIPORT_PC_DIR} COMPONENT dev)
endif()

# ---- Windows: the SQLite that the library was built against, and MSVC import libraries ---------------
if(WIN32)
  install(FILES ${LEXIPORT_SQLITE_DIR}/sqlite3.dll DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${LEXIPORT_SQLITE_DIR}/sqlite3.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(FILES ${LEXIPORT_SQLITE_DIR}/libsqlite3.dll.a DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT dev)
  # lexiport.def and lexiport.lib list exactly what the built DLL exports.
  find_program(LEXIPORT_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14)
  find_program(LEXIPORT_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(LEXIPORT_LLVM_READOBJ AND LEXIPORT_LLVM_DLLTOOL)
    set(msvc_dir ${CMAKE_BINARY_DIR}/msvc)
    set(msvc_script ${CMAKE_SOURCE_DIR}/cmake/msvc-import-library.cmake)
    add_custom_command(OUTPUT ${msvc_dir}/lexiport.def ${msvc_dir}/lexiport.lib
                              ${msvc_dir}/sqlite3.def ${msvc_dir}/sqlite3.lib
      COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
      COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:lexiport> -DOUTPUT_DIR=${msvc_dir}
              -DREADOBJ=${LEXIPORT_LLVM_READOBJ} -DDLLTOOL=${LEXIPORT_LLVM_DLLTOOL} -P ${msvc_script}
      COMMAND ${CMAKE_COMMAND} -DDLL=${LEXIPORT_SQLITE_DIR}/sqlite3.dll -DOUTPUT_DIR=${msvc_dir}
              -DREADOBJ=${LEXIPORT_LLVM_READOBJ} -DDLLTOOL=${LEXIPORT_LLVM_DLLTOOL} -P ${msvc_script}
      DEPENDS lexiport ${msvc_script} ${LEXIPORT_SQLITE_DIR}/sqlite3.dll
      COMMENT "MSVC import libraries from the DLLs' exports" VERBATIM)
    add_custom_target(lexiport_msvc_import_libraries ALL
      DEPENDS ${msvc_dir}/lexiport.lib ${msvc_dir}/sqlite3.lib)
    install(FILES ${msvc_dir}/lexiport.def ${msvc_dir}/lexiport.lib ${msvc_dir}/sqlite3.def
                  ${msvc_dir}/sqlite3.lib
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  else()
    message(STATUS "No llvm-readobj and llvm-dlltool: no MSVC import libraries")
  endif()
endif()

# ---- The tool: relocatable outside Debian, where RPATHs are not allowed -------------------------------
if(TARGET lexiport_cli AND NOT WIN32 AND NOT LEXIPORT_DEBIAN_PACKAGES
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  file(RELATIVE_PATH bin_to_lib "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(lexiport_cli PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_lib}")
endif()

# ---- The manual page -----------------------------------------------------------------------------
configure_file(docs/lexiport.1.in ${CMAKE_BINARY_DIR}/man/lexiport.1 @ONLY)
if(NOT WIN32)
  find_program(LEXIPORT_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/lexiport.1.gz
    COMMAND ${LEXIPORT_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/lexiport.1
    DEPENDS ${CMAKE_BINARY_DIR}/man/lexiport.1 VERBATIM)
  add_custom_target(lexiport_man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/man/lexiport.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/lexiport.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tool)
endif()
if(LEXIPORT_BUILD_TESTS AND TARGET lexiport_cli AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(man_check ${CMAKE_SOURCE_DIR}/tests/man/check_man_page.py)
  add_test(NAME man_page_matches_help COMMAND ${Python3_EXECUTABLE} ${man_check}
    --binary $<TARGET_FILE:lexiport_cli> --man ${CMAKE_BINARY_DIR}/man/lexiport.1)
  add_test(NAME man_page_check_reports_drift COMMAND ${Python3_EXECUTABLE} ${man_check}
    --binary $<TARGET_FILE:lexiport_cli> --man ${CMAKE_BINARY_DIR}/man/lexiport.1 --self-test)
endif()

# ---- Licence and documentation -------------------------------------------------------------------
if(WIN32)
  install(FILES LICENSE THIRD-PARTY-NOTICES README.md DESTINATION . COMPONENT runtime)
  install(FILES docs/cli.md DESTINATION docs COMPONENT tool)
elseif(LEXIPORT_DEBIAN_PACKAGES)
  # Every package has its own doc folder with the copyright file and the changelog.
  string(TIMESTAMP LEXIPORT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(READ LICENSE LEXIPORT_LICENSE_TEXT)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" LEXIPORT_LICENSE_TEXT "${LEXIPORT_LICENSE_TEXT}")
  # As a copyright file's continuation lines: each indented by one space, " ." between paragraphs.
  string(REGEX REPLACE "\n+$" "" LEXIPORT_LICENSE_TEXT "${LEXIPORT_LICENSE_TEXT}")
  string(REPLACE "\n\n" "\n.\n" LEXIPORT_LICENSE_TEXT "${LEXIPORT_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " LEXIPORT_LICENSE_TEXT " ${LEXIPORT_LICENSE_TEXT}")
  configure_file(cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${LEXIPORT_GZIP} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(lexiport_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  foreach(component runtime dev tool)
    string(TOUPPER ${component} upper)
    install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LEXIPORT_DEB_${upper}} COMPONENT ${component})
  endforeach()
  install(FILES THIRD-PARTY-NOTICES
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LEXIPORT_DEB_RUNTIME} COMPONENT runtime)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LEXIPORT_DEB_DEV}
    COMPONENT dev)
  install(FILES docs/cli.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LEXIPORT_DEB_TOOL}
    COMPONENT tool)
else()
  install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
  install(FILES docs/cli.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
endif()

# ---- CPack: DEB natively, ZIP for Windows ----------------------------------------------------------
set(CPACK_PACKAGE_NAME lexiport)
set(CPACK_PACKAGE_VENDOR "The lexiport developers")
set(CPACK_PACKAGE_CONTACT "${LEXIPORT_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lexiport-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each package's description begins with its own summary line: CPack prepends the common
  # summary unless it is CPack's default one.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  set(summary "word lists between text files and SQLite")
  set(about "lexiport moves input-method word lists (a code such as pinyin, a word and a\nweight) between plain text files and SQLite databases, fast: a host program\nopens the database and calls ImportToDB or ExportToFile.\n")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${LEXIPORT_DEB_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${summary} - shared library\n${about}\nThis package holds the shared library.")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # only the runtime package holds a shared object
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  configure_file(cmake/debian/triggers ${CMAKE_BINARY_DIR}/debian/runtime/triggers COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/runtime/triggers)

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${LEXIPORT_DEB_DEV})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DESCRIPTION "${summary} - development files\n${about}\nThis package holds the header, the CMake package and the pkg-config file.")
  # A host passes its own SQLite connection, so it builds against SQLite as well.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${LEXIPORT_DEB_RUNTIME} (= ${PROJECT_VERSION}), libsqlite3-dev")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${LEXIPORT_DEB_TOOL})
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "${summary} - command-line tool\n${about}\nThis package holds the lexiport command: import, export and detect.")
  # dpkg-shlibdeps finds no shlibs file for a library of this same build; name it here.
  if(TARGET lexiport_cli)
    get_target_property(cli_libraries lexiport_cli LINK_LIBRARIES)
    if(lexiport IN_LIST cli_libraries OR lexiport::lexiport IN_LIST cli_libraries)
      set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${LEXIPORT_DEB_RUNTIME} (= ${PROJECT_VERSION})")
    endif()
  endif()
endif()
include(CPack)
