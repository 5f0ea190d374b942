# The build settings beside the programs: `quillmere pack` and `inspect` read their default
# settings from share/quillmere/ next to the folder the program lies in, in this build tree as
# in an installed prefix, so a moved or installed tool still finds them. The private key file
# the settings name travels with them into this build tree when it is given relative to the
# settings file, so the tree's own tool packs signed; it is never installed.
file(RELATIVE_PATH QM_SETTINGS_DIR_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/quillmere)
set(QM_SETTINGS_BUILD_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${QM_SETTINGS_DIR_FROM_PROGRAM})
cmake_path(NORMAL_PATH QM_SETTINGS_BUILD_DIR)
configure_file(${QM_SETTINGS_FILE} ${QM_SETTINGS_BUILD_DIR}/build_settings.json COPYONLY)
set(QM_SETTINGS_FILES ${QM_SETTINGS_BUILD_DIR}/build_settings.json)

# Each private key file (module and catalogue signing) is copied as QM_SIGNING_KEY_COPY lists them.
set(QM_SIGNING_KEY_COPY "")
foreach(key_member IN ITEMS module_signing_private_key_file catalogue_signing_private_key_file)
  string(JSON key_file ERROR_VARIABLE no_key_file GET "${QM_SETTINGS_JSON}" ${key_member})
  if(NOT no_key_file AND NOT IS_ABSOLUTE "${key_file}")
    cmake_path(GET QM_SETTINGS_FILE PARENT_PATH settings_dir)
    set(key_copy ${QM_SETTINGS_BUILD_DIR}/${key_file})
    # A private key stays readable by its owner only.
    configure_file(${settings_dir}/${key_file} ${key_copy} COPYONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    list(APPEND QM_SIGNING_KEY_COPY ${key_copy})
  endif()
endforeach()
