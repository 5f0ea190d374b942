# Configures this tree as a release build (QM_RELEASE) twice: with the repository's development
# settings, which must be refused with a message naming the keys, and with a copy whose keys are
# a studio's own, which must configure and compile in "https required" and no development keys.
#   cmake -DQM_SOURCE_DIR=<tree> -DQM_WORK_DIR=<scratch folder> -P cmake/ReleaseBuildTest.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT QM_SOURCE_DIR OR NOT QM_WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DQM_SOURCE_DIR=<tree> -DQM_WORK_DIR=<scratch> -P ReleaseBuildTest.cmake")
endif()
file(REMOVE_RECURSE ${QM_WORK_DIR})
file(MAKE_DIRECTORY ${QM_WORK_DIR})
set(options -DQM_RELEASE=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_EXAMPLES=OFF
            -DQM_INSTALL=OFF -G Ninja)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${QM_SOURCE_DIR} -B ${QM_WORK_DIR}/development
                        ${options}
                RESULT_VARIABLE refused OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(refused EQUAL 0)
  message(FATAL_ERROR "a release build configured with the repository's development keys")
endif()
# CMake wraps the message's lines, so the text is compared with its white space made single.
string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
if(NOT err MATCHES
   "development keys \\(wrapping key, main key, module signing public keys, catalogue signing public keys\\)")
  message(FATAL_ERROR "the refusal does not name the development keys:\n${err}")
endif()

file(READ ${QM_SOURCE_DIR}/settings/build_settings.json settings)
string(JSON settings SET "${settings}" wrapping_key_hex "\"00112233445566778899aabbccddeeff\"")
string(JSON settings SET "${settings}" main_key_hex "\"ffeeddccbbaa99887766554433221100\"")
string(JSON settings SET "${settings}" module_signing_private_key_file "\"studio_key.pem\"")
file(WRITE ${QM_WORK_DIR}/studio_key.pem "not read by a configure\n")
string(JSON settings SET "${settings}" catalogue_signing_private_key_file
       "\"studio_catalogue_key.pem\"")
file(WRITE ${QM_WORK_DIR}/studio_catalogue_key.pem "not read by a configure\n")
string(JSON settings SET "${settings}" catalogue_signing_public_keys_hex
       "[\"2222222222222222222222222222222222222222222222222222222222222222\"]")
string(JSON settings SET "${settings}" module_signing_public_keys_hex
       "[\"1111111111111111111111111111111111111111111111111111111111111111\"]")
file(WRITE ${QM_WORK_DIR}/studio.json "${settings}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${QM_SOURCE_DIR} -B ${QM_WORK_DIR}/studio ${options}
                        -DQM_SETTINGS_FILE=${QM_WORK_DIR}/studio.json
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a release build with a studio's own keys did not configure:\n${err}")
endif()
# A development key kept beside a studio's own in a list, or given as the single module key of
# earlier settings files, is refused all the same.
file(READ ${QM_SOURCE_DIR}/settings/build_settings.json repository)
string(JSON development_module GET "${repository}" module_signing_public_keys_hex 1)
string(JSON development_catalogue GET "${repository}" catalogue_signing_public_keys_hex 0)
string(JSON mixed REMOVE "${settings}" module_signing_public_keys_hex)
string(JSON mixed SET "${mixed}" module_signing_public_key_hex "\"${development_module}\"")
string(JSON mixed SET "${mixed}" catalogue_signing_public_keys_hex
       "[\"2222222222222222222222222222222222222222222222222222222222222222\", \"${development_catalogue}\"]")
file(WRITE ${QM_WORK_DIR}/mixed.json "${mixed}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${QM_SOURCE_DIR} -B ${QM_WORK_DIR}/mixed ${options}
                        -DQM_SETTINGS_FILE=${QM_WORK_DIR}/mixed.json
                RESULT_VARIABLE refused OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
if(refused EQUAL 0 OR NOT err MATCHES
   "development keys \\(module signing public keys, catalogue signing public keys\\)")
  message(FATAL_ERROR "a release build with a development key beside a studio's was not refused:\n${err}")
endif()

file(READ ${QM_WORK_DIR}/studio/generated/build_keys.cpp keys)
foreach(expected IN ITEMS "RequireHttps() { return true; }" "DevelopmentKeys() { return \"\"; }")
  string(FIND "${keys}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the release build does not compile in ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${QM_WORK_DIR})
