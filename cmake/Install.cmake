# The installed package (MIT licence, installed under share/doc/quillmere/): both shared libraries (versioned, with a SONAME), the quillmere program,
# the listed headers (cmake/PublicHeaders.cmake) under include/quillmere/, the build settings under share/quillmere/, the
# exported targets quillmere::quillmere and quillmere::engine with a package configuration and
# version file, and pkg-config files. Every destination is relative, so an install writes only
# under its prefix.
include(CMakePackageConfigHelpers)

set(QM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillmere)

# Installed libraries and the program find each other beside themselves, and the libraries they
# link from outside the system's folders where they were found at build time.
set_target_properties(quillmere quillmere_engine ${QM_ENGINE_MODULES} PROPERTIES
                      INSTALL_RPATH "$ORIGIN" INSTALL_RPATH_USE_LINK_PATH ON)
file(RELATIVE_PATH qm_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(quillmere_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${qm_lib_from_bin}"
                      INSTALL_RPATH_USE_LINK_PATH ON)

# The program is exported too (quillmere::cli), so a consumer's build can pack with it.
set_target_properties(quillmere_cli PROPERTIES EXPORT_NAME cli)
install(TARGETS quillmere_engine quillmere quillmere_cli EXPORT quillmereTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The engine's back-end modules go beside the engine library, where the engine looks for them;
# nothing links them, so they are not exported.
install(TARGETS ${QM_ENGINE_MODULES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Only the listed headers are installed (cmake/PublicHeaders.cmake), each under its folder.
include(${PROJECT_SOURCE_DIR}/cmake/PublicHeaders.cmake)
foreach(header IN LISTS QM_PUBLIC_HEADERS QM_PUBLIC_SUPPORT_HEADERS)
  cmake_path(GET header PARENT_PATH header_dir)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/${header_dir})
endforeach()

install(FILES ${QM_SETTINGS_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmere)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# No private key is ever installed: an installed `quillmere pack` signs with the key that the
# settings given with --settings name, kept where the studio keeps its secrets.

install(EXPORT quillmereTargets NAMESPACE quillmere:: DESTINATION ${QM_CMAKE_DIR}
       )
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/quillmereConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/quillmereConfig.cmake
                              INSTALL_DESTINATION ${QM_CMAKE_DIR})
# While the major version is 0 only the same minor version is compatible, as with the SONAME.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(qm_compatibility SameMinorVersion)
else()
  set(qm_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/quillmereConfigVersion.cmake
                                 COMPATIBILITY ${qm_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/package/quillmereConfig.cmake
              ${PROJECT_BINARY_DIR}/package/quillmereConfigVersion.cmake
        DESTINATION ${QM_CMAKE_DIR})

# pkg-config files whose prefix is worked out from their own place, so a moved prefix still works.
file(RELATIVE_PATH QM_PC_PREFIX_FROM_PC ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
foreach(pc IN ITEMS quillmere quillmere-engine)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${pc}.pc.in
                 ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The first-game guide's commands, run in an empty folder as a studio runs them (a build of its
# own with fresh keys, an installed package, a game, a package and a published update); left out
# of sanitizer and cross builds, whose programs the guide's commands do not build.
if(QM_BUILD_TESTS AND NOT QM_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME guide.first_game
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/first_game_test.sh ${PROJECT_SOURCE_DIR})
  # Its build shares the machine with the rest of the suite.
  set_tests_properties(guide.first_game PROPERTIES LABELS guide TIMEOUT 1800
                       ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=4")
endif()

# The consumer tests install this build and build examples/host against it, once through
# find_package and once through add_subdirectory (cmake/package/consumer_test.sh). A sanitizer
# build is left out: its libraries need the sanitizer runtime in every program that links them.
if(QM_BUILD_TESTS AND NOT QM_SANITIZE)
  foreach(mode IN ITEMS installed subdirectory)
    add_test(NAME package.${mode}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/consumer_test.sh ${mode}
                     ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    # The consumer builds with this build's compiler and toolchain, and runs what it built
    # through this build's emulator when there is one.
    string(JOIN " " qm_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(package.${mode} PROPERTIES LABELS consumer TIMEOUT 1200 ENVIRONMENT
      "QM_CONSUMER_CXX=${CMAKE_CXX_COMPILER};QM_CONSUMER_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE};QM_CONSUMER_SYSROOT=${CMAKE_SYSROOT};QM_CONSUMER_EMULATOR=${qm_emulator}")
  endforeach()
endif()
