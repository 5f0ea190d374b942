# The keys of this repository's own settings file are public: anyone with the repository can
# decrypt a player's bundles and sign code and catalogues for it. QM_DEVELOPMENT_KEYS names the
# keys of QM_SETTINGS_FILE that are these; the library warns at every start when it is built
# with one, and a release build (QM_RELEASE) refuses to configure with any.
option(QM_RELEASE "Release build: refuse the repository's development keys, require https" OFF)
file(READ ${PROJECT_SOURCE_DIR}/settings/build_settings.json qm_repository_settings)
file(READ ${QM_SETTINGS_FILE} qm_configured_settings)
set(QM_DEVELOPMENT_KEYS "")
foreach(key IN ITEMS wrapping_key_hex main_key_hex module_signing_public_key_hex
                     catalogue_signing_public_keys_hex)
  string(JSON ours ERROR_VARIABLE no_ours GET "${qm_repository_settings}" ${key})
  string(JSON theirs ERROR_VARIABLE no_theirs GET "${qm_configured_settings}" ${key})
  string(TOLOWER "${ours}" ours)
  string(TOLOWER "${theirs}" theirs)
  if(NOT no_ours AND NOT no_theirs AND ours STREQUAL theirs)
    string(REGEX REPLACE "_hex$" "" name ${key})
    string(REPLACE "_" " " name ${name})
    list(APPEND QM_DEVELOPMENT_KEYS "${name}")
  endif()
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
