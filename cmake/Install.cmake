# cmake --install: one self-contained folder, <prefix>/tivalo-buscapreco/,
# with buscapreco, termsim, libtermlink.so (with its SOVERSION links), the
# icon, a .desktop entry naming that folder, and arquivo.ini.example. The
# programs find libtermlink.so beside them (RPATH $ORIGIN), and arquivo.ini
# is the file in the same folder; an installation never writes one, so a
# reinstall keeps the shop's settings.
set(TIVALO_INSTALL_FOLDER "tivalo-buscapreco" CACHE STRING
    "Folder under the install prefix that holds the whole installation")
set(_tivalo_folder "${TIVALO_INSTALL_FOLDER}")

install(TARGETS buscapreco RUNTIME DESTINATION "${_tivalo_folder}")
install(TARGETS termlink LIBRARY DESTINATION "${_tivalo_folder}")
if(TARGET termsim)
  install(TARGETS termsim RUNTIME DESTINATION "${_tivalo_folder}")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/src/console/buscapreco-128.png"
        DESTINATION "${_tivalo_folder}" RENAME tivalo-buscapreco.png)
install(FILES "${PROJECT_SOURCE_DIR}/src/console/arquivo.ini.example"
        DESTINATION "${_tivalo_folder}")

# The .desktop entry needs absolute paths, known only at install time
# (cmake --install --prefix may differ from the configured prefix).
install(CODE "
  set(FOLDER \"\${CMAKE_INSTALL_PREFIX}/${_tivalo_folder}\")
  set(_entry \"\$ENV{DESTDIR}\${FOLDER}/tivalo-buscapreco.desktop\")
  message(STATUS \"Installing: \${_entry}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/console/tivalo-buscapreco.desktop.in\"
                 \"\${_entry}\" @ONLY)
")
