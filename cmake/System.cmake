# libquillmere: the system's own folders built as one shared library above the player layer,
# so that the player and a game module loaded at run time share one copy of its state.
set(QM_SYSTEM_FOLDERS launcher crypto strings keyed catalogue hotfix sdk services)
set(QM_SYSTEM_SOURCES "")
foreach(folder IN LISTS QM_SYSTEM_FOLDERS)
  qm_folder_sources(folder_sources ${folder})
  list(APPEND QM_SYSTEM_SOURCES ${folder_sources})
  qm_register_tests(${folder} ${folder})
endforeach()

# The build settings become compiled-in constants (wrapping key, key markers, signing key);
# no key or marker is written into the launcher's source.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_SETTINGS_FILE})
file(READ ${QM_SETTINGS_FILE} QM_SETTINGS_JSON)
string(JSON QM_WRAPPING_KEY_HEX GET "${QM_SETTINGS_JSON}" wrapping_key_hex)
string(JSON QM_KEY_MARKERS GET "${QM_SETTINGS_JSON}" key_markers)
# The keys trusted for one signing role, comma-separated: the list member `list_member`, else
# the single key of `single_member` (settings of earlier releases), else empty.
function(qm_trusted_keys out list_member single_member)
  set(keys "")
  string(JSON count ERROR_VARIABLE no_list LENGTH "${QM_SETTINGS_JSON}" ${list_member})
  if(NOT no_list AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON key GET "${QM_SETTINGS_JSON}" ${list_member} ${index})
      list(APPEND keys "${key}")
    endforeach()
  elseif(single_member)
    string(JSON key ERROR_VARIABLE no_key GET "${QM_SETTINGS_JSON}" ${single_member})
    if(NOT no_key)
      set(keys "${key}")
    endif()
  endif()
  list(JOIN keys "," joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
qm_trusted_keys(QM_MODULE_PUBLIC_KEYS_HEX module_signing_public_keys_hex
                module_signing_public_key_hex)
# Settings that list no catalogue keys trust the module-signing keys, as builds did before the
# two roles had keys of their own.
qm_trusted_keys(QM_CATALOGUE_PUBLIC_KEYS_HEX catalogue_signing_public_keys_hex "")
if(QM_CATALOGUE_PUBLIC_KEYS_HEX STREQUAL "")
  set(QM_CATALOGUE_PUBLIC_KEYS_HEX "${QM_MODULE_PUBLIC_KEYS_HEX}")
endif()
foreach(name IN ITEMS game_id platform)
  string(TOUPPER "QM_${name}" variable)
  string(JSON ${variable} ERROR_VARIABLE no_value GET "${QM_SETTINGS_JSON}" ${name})
  if(no_value)
    set(${variable} "")
  endif()
  if(NOT "${${variable}}" MATCHES "^[!-~]*$")
    message(FATAL_ERROR "${QM_SETTINGS_FILE}: ${name} is printable ASCII without spaces")
  endif()
endforeach()
string(JSON QM_REQUIRE_CATALOGUE_SIGNATURE ERROR_VARIABLE no_require GET "${QM_SETTINGS_JSON}"
       require_catalogue_signature)
if(no_require OR NOT QM_REQUIRE_CATALOGUE_SIGNATURE)
  set(QM_REQUIRE_CATALOGUE_SIGNATURE false)
else()
  set(QM_REQUIRE_CATALOGUE_SIGNATURE true)
endif()
# A release build always requires https; another takes the settings' choice (default off).
string(JSON QM_REQUIRE_HTTPS ERROR_VARIABLE no_https GET "${QM_SETTINGS_JSON}" require_https)
if(QM_RELEASE OR (NOT no_https AND QM_REQUIRE_HTTPS))
  set(QM_REQUIRE_HTTPS true)
else()
  set(QM_REQUIRE_HTTPS false)
endif()
# Platforms whose stores forbid downloaded native code take code modules from the package only.
string(JSON QM_PACKAGED_CODE_ONLY ERROR_VARIABLE no_packaged_code GET "${QM_SETTINGS_JSON}"
       code_modules_from_package_only)
if(NOT no_packaged_code AND QM_PACKAGED_CODE_ONLY)
  set(QM_PACKAGED_CODE_ONLY true)
else()
  set(QM_PACKAGED_CODE_ONLY false)
endif()
string(LENGTH "${QM_WRAPPING_KEY_HEX}" wrapping_len)
string(LENGTH "${QM_KEY_MARKERS}" markers_len)
if(NOT wrapping_len EQUAL 32 OR NOT markers_len EQUAL 2)
  message(FATAL_ERROR "${QM_SETTINGS_FILE}: wrapping_key_hex needs 32 hex digits, key_markers 2 characters")
endif()
string(SUBSTRING "${QM_KEY_MARKERS}" 0 1 QM_KEY_MARKER_FIRST)
string(SUBSTRING "${QM_KEY_MARKERS}" 1 1 QM_KEY_MARKER_SECOND)
configure_file(${PROJECT_SOURCE_DIR}/strings/build_keys.cpp.in
               ${PROJECT_BINARY_DIR}/generated/build_keys.cpp @ONLY)

add_library(quillmere SHARED ${QM_SYSTEM_SOURCES} ${PROJECT_BINARY_DIR}/generated/build_keys.cpp)
# Whatever builds the system builds the engine's back-end modules too, which nothing links.
add_dependencies(quillmere ${QM_ENGINE_MODULES})
if(QM_PORTABLE_XXTEA)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/crypto/xxtea.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               QM_PORTABLE_XXTEA)
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/strings/library_version.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS QM_LIBRARY_VERSION="${PROJECT_VERSION}")
qm_no_undefined(quillmere)
qm_public_library(quillmere quillmere)
# Lua is public: hosts open the script bindings in their own Lua states.
target_link_libraries(quillmere PUBLIC quillmere_engine nlohmann_json::nlohmann_json PkgConfig::LUA
                      PRIVATE fmt::fmt OpenSSL::Crypto ICU::uc ICU::i18n simdjson::simdjson
                              absl::flat_hash_map)
