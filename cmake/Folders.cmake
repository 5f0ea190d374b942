# One small mechanism for every folder: its *.cpp files (tests excluded) go into the folder's
# library, and its *_test.cpp files into one test binary per folder, whose main is
# testsupport/test_main.cpp.
set(QM_TEST_FOLDERS "" CACHE INTERNAL "")

function(qm_folder_sources out_var folder)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

# Registers a folder whose *_test.cpp files form the test binary <name>_tests; further arguments
# are libraries that binary links besides the shared test fixtures.
function(qm_register_tests folder name)
  string(REPLACE ";" "," libs "${ARGN}")
  set(QM_TEST_FOLDERS ${QM_TEST_FOLDERS} "${folder}|${name}|${libs}" CACHE INTERNAL "")
endfunction()

function(qm_add_folder_tests)
  foreach(entry IN LISTS QM_TEST_FOLDERS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(GET parts 1 name)
    list(GET parts 2 libs)
    string(REPLACE "," ";" libs "${libs}")
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${libs} qm_testsupport qm_test_main
                            GTest::gtest GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                 QM_BINARY_DIR="${PROJECT_BINARY_DIR}")
      # A test's name leaves out its printed parameter, which for a struct shows pointers that
      # change between builds.
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                           PROPERTIES LABELS ${name})
    endif()
  endforeach()
endfunction()

# While the major version is 0 the interface may change with any minor version, so the SONAME
# carries both (libquillmere.so.0.1).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QM_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(QM_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# One of the two shared libraries a studio links: versioned with the project, known inside this
# build and to consumers as quillmere::<export_name>, its headers included as "engine/player.h"
# from the source tree here and from include/quillmere/ once installed.
function(qm_public_library target export_name)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${QM_SOVERSION}
    EXPORT_NAME ${export_name})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quillmere>)
  add_library(quillmere::${export_name} ALIAS ${target})
endfunction()

# A shared library or module whose every symbol must come from what it links: an unresolved one
# fails the link instead of the load. Only where the linker knows the flag (GNU ld, gold, lld);
# sanitizer runtimes come with the programs, so sanitizer builds leave it out.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--no-undefined" QM_LINKER_HAS_NO_UNDEFINED)
function(qm_no_undefined target)
  if(QM_LINKER_HAS_NO_UNDEFINED AND NOT QM_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
