# Checks the include-graph check itself: each case writes one file with one include into a fresh
# tree and runs CheckIncludeGraph.cmake over it.
#   cmake -DQM_WORK_DIR=<scratch folder> -P cmake/CheckIncludeGraphTest.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT QM_WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DQM_WORK_DIR=<scratch folder> -P CheckIncludeGraphTest.cmake")
endif()

# file|included header|pass or a text the refusal must contain
set(cases
    "hotfix/a.cpp|engine/log.h|pass"
    "hotfix/a.cpp|hotfix/b.h|pass"
    "hotfix/a.cpp|local.h|pass"
    "keyed/a.cpp|strings/main_const.h|pass"
    "launcher/a.cpp|strings/main_const.h|pass"
    "tools/a.cpp|launcher/quillmere_main_app.h|pass"
    "sdk/a_test.cpp|launcher/quillmere_main_app.h|pass"
    "sdk/a_test.cpp|testsupport/temp_dir.h|pass"
    "hotfix/a.cpp|catalogue/ace_ab_cfg.h|pass"
    "pack/a.cpp|catalogue/patch_index.h|pass"
    "crypto/a.cpp|strings/main_const.h|crypto/ includes strings/main_const.h"
    "crypto/a.cpp|keyed/ab_name_config.h|crypto/ includes keyed/ab_name_config.h"
    "strings/a.cpp|launcher/quillmere_main_app.h|strings/ includes launcher/"
    "strings/a.cpp|sdk/main_sdk.h|strings/ includes sdk/main_sdk.h"
    "engine/a.h|crypto/xxtea.h|engine/ includes crypto/xxtea.h"
    "catalogue/a.cpp|hotfix/ace_download.h|catalogue/ includes hotfix/ace_download.h"
    "pack/a.cpp|launcher/quillmere_main_app.h|pack/ includes launcher/quillmere_main_app.h"
    "hotfix/a.h|testsupport/temp_dir.h|includes the test fixture testsupport/temp_dir.h"
    "examples/m/a.cpp|testsupport/temp_dir.h|includes the test fixture testsupport/temp_dir.h")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  set(tree ${QM_WORK_DIR}/case${index})
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE ${tree})
  # A lower file that includes nothing, so every tree has a product file besides the case's own.
  file(WRITE ${tree}/engine/base.h "#pragma once\n")
  file(WRITE ${tree}/${file} "// case\n#include <vector>\n  #  include \"${header}\"  // note\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DQM_SOURCE_DIR=${tree} -P
                          ${CMAKE_CURRENT_LIST_DIR}/CheckIncludeGraph.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0)
      list(APPEND failures "${file} including ${header} was refused:\n${output}")
    endif()
  else()
    string(FIND "${output}" "${expected}" at)
    if(result EQUAL 0 OR at EQUAL -1)
      list(APPEND failures
           "${file} including ${header} should be refused with \"${expected}\", got:\n${output}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
