# The keys of this repository's own settings file are public: anyone with the repository can
# decrypt a player's bundles and sign code and catalogues for it. QM_DEVELOPMENT_KEYS names the
# keys of QM_SETTINGS_FILE that are these; the library warns at every start when it is built
# with one, and a release build (QM_RELEASE) refuses to configure with any.
option(QM_RELEASE "Release build: refuse the repository's development keys, require https" OFF)
file(READ ${PROJECT_SOURCE_DIR}/settings/build_settings.json qm_repository_settings)
file(READ ${QM_SETTINGS_FILE} qm_configured_settings)
# The lowercase hex keys of one settings text under `members` (a list or a single key each).
function(qm_settings_keys out json)
  set(keys "")
  foreach(member IN LISTS ARGN)
    string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${member})
    if(missing)
      continue()
    elseif(type STREQUAL "ARRAY")
      string(JSON count LENGTH "${json}" ${member})
      if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(index RANGE ${last})
          string(JSON key GET "${json}" ${member} ${index})
          string(TOLOWER "${key}" key)
          list(APPEND keys "${key}")
        endforeach()
      endif()
    else()
      string(JSON key GET "${json}" ${member})
      string(TOLOWER "${key}" key)
      list(APPEND keys "${key}")
    endif()
  endforeach()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()
# A role counts as holding development keys when any key it trusts is one of the repository's,
# also beside a studio's own in a list.
set(QM_DEVELOPMENT_KEYS "")
foreach(role IN ITEMS "wrapping key|wrapping_key_hex" "main key|main_key_hex"
                      "module signing public keys|module_signing_public_keys_hex|module_signing_public_key_hex"
                      "catalogue signing public keys|catalogue_signing_public_keys_hex")
  string(REPLACE "|" ";" role "${role}")
  list(POP_FRONT role name)
  qm_settings_keys(ours "${qm_repository_settings}" ${role})
  qm_settings_keys(theirs "${qm_configured_settings}" ${role})
  foreach(key IN LISTS theirs)
    if(key IN_LIST ours)
      list(APPEND QM_DEVELOPMENT_KEYS "${name}")
      break()
    endif()
  endforeach()
endforeach()
list(JOIN QM_DEVELOPMENT_KEYS ", " QM_DEVELOPMENT_KEY_NAMES)
if(QM_RELEASE AND QM_DEVELOPMENT_KEYS)
  message(FATAL_ERROR
          "QM_RELEASE: ${QM_SETTINGS_FILE} holds the repository's development keys "
          "(${QM_DEVELOPMENT_KEY_NAMES}), which anyone can use to decrypt and sign for the player. "
          "Make the studio's own settings with `quillmere new-settings FILE` and configure with "
          "-DQM_SETTINGS_FILE=FILE.")
endif()
if(QM_DEVELOPMENT_KEYS)
  set(QM_DEVELOPMENT_KEYS_WARNING
      "DEVELOPMENT KEYS: this player is built with the repository's public ${QM_DEVELOPMENT_KEY_NAMES}; anyone can decrypt its bundles and sign code and catalogues for it. Build it with the studio's own settings (quillmere new-settings) before shipping.")
else()
  set(QM_DEVELOPMENT_KEYS_WARNING "")
endif()
