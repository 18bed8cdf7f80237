# cmake --install: one self-contained folder, <prefix>/tivalo-buscapreco/,
# with buscapreco, termsim, libtermlink.so (with its SOVERSION links), the
# icon, a .desktop entry naming that folder, and arquivo.ini.example. The
# programs find libtermlink.so beside them (RPATH $ORIGIN), and arquivo.ini
# is the file in the same folder; an installation never writes one, so a
# reinstall keeps the shop's settings. Every file installed is listed in
# install_manifest.txt.
#
# The Debian package (cmake/Package.cmake) takes the same folder, under
# /opt, without its icon and entry: component "folder". Its files outside
# the folder are the component "system", which only the package installs.
set(_tivalo_folder "${TIVALO_INSTALL_FOLDER}")

install(TARGETS buscapreco RUNTIME DESTINATION "${_tivalo_folder}" COMPONENT folder)
install(TARGETS termlink LIBRARY DESTINATION "${_tivalo_folder}" COMPONENT folder)
if(TARGET termsim)
  install(TARGETS termsim RUNTIME DESTINATION "${_tivalo_folder}" COMPONENT folder)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/src/console/arquivo.ini.example"
        DESTINATION "${_tivalo_folder}" COMPONENT folder)

# The folder's own icon and menu entry (cmake --install only).
install(FILES "${PROJECT_SOURCE_DIR}/src/console/buscapreco-128.png"
        DESTINATION "${_tivalo_folder}" RENAME tivalo-buscapreco.png COMPONENT folder-menu)
# The .desktop entry needs absolute paths, known only at install time
# (cmake --install --prefix may differ from the configured prefix). It is
# written in the build tree, then installed with file(INSTALL), which lists
# it in the manifest.
install(CODE "
  set(FOLDER \"\${CMAKE_INSTALL_PREFIX}/${_tivalo_folder}\")
  set(ICON \"\${FOLDER}/tivalo-buscapreco.png\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/console/tivalo-buscapreco.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/install-entry/tivalo-buscapreco.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${FOLDER}\" TYPE FILE
       FILES \"${PROJECT_BINARY_DIR}/install-entry/tivalo-buscapreco.desktop\")
" COMPONENT folder-menu)
