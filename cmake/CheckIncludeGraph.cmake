# The include graph's direction, checked over the source tree:
#   cmake -DQM_SOURCE_DIR=<tree> -P cmake/CheckIncludeGraph.cmake
#
# Each product folder has a level; a file may include headers of its own level or below, never
# above, and no product file includes testsupport/. From the bottom up: the player layer, XXTEA
# and the other helpers that need nothing, the constant-string floor, the helpers keyed by its
# table, the catalogue records that the hot-fix layer and the build side share, the SDK facade,
# the hot-fix layer, the game services, the build side, the launcher's start-up roof, and the
# command-line program beside the example game.
#
# Tests (*_test.cpp) are not held to the levels: they sit beside the code they test, link the whole
# system with the test fixtures, and may check a floor through the roof's public API.
cmake_minimum_required(VERSION 3.25)

if(NOT QM_SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DQM_SOURCE_DIR=<source tree> -P CheckIncludeGraph.cmake")
endif()

# Folder and level, bottom up; the first folder that is a prefix of a path is its folder.
set(QM_LEVELS
    "engine=0"
    "crypto=1"
    "strings=2"
    "keyed=3"
    "catalogue=4"
    "sdk=5"
    "hotfix=6"
    "services=7"
    "pack=8"
    "launcher=9"
    "tools=10"
    "examples=10")

# The product folder of a path relative to the tree (and its level), or empty when it has none.
function(qm_folder_of path out_folder out_level)
  set(${out_folder} "" PARENT_SCOPE)
  set(${out_level} "" PARENT_SCOPE)
  foreach(entry IN LISTS QM_LEVELS)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 folder)
    list(GET parts 1 level)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
      set(${out_folder} "${folder}" PARENT_SCOPE)
      set(${out_level} "${level}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(violations "")
set(checked 0)
foreach(entry IN LISTS QM_LEVELS)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 top)
  file(GLOB_RECURSE files RELATIVE ${QM_SOURCE_DIR} ${QM_SOURCE_DIR}/${top}/*.h
       ${QM_SOURCE_DIR}/${top}/*.cpp ${QM_SOURCE_DIR}/${top}/*.cpp.in)
  foreach(file IN LISTS files)
    qm_folder_of("${file}" folder level)
    if(NOT folder STREQUAL top OR file MATCHES "_test\\.cpp$")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${QM_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^testsupport/")
        list(APPEND violations "${file}: a product file includes the test fixture ${header}")
        continue()
      endif()
      qm_folder_of("${header}" header_folder header_level)
      if(header_folder STREQUAL "")
        continue()
      endif()
      if(header_level GREATER level)
        list(APPEND violations
             "${file}: ${folder}/ includes ${header} of ${header_folder}/, which stands above it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no product files under ${QM_SOURCE_DIR}")
endif()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "the include graph points up:\n  ${text}")
endif()
message(STATUS "include graph: ${checked} product files, no upward edge")
