# The Debian package tivalo-buscapreco_<version>_<arch>.deb, made by CPack's
# DEB generator (scripts/package; or cpack -G DEB in a build):
#
#   /opt/tivalo-buscapreco/   the folder of cmake --install (component
#                             "folder"): buscapreco, termsim, libtermlink.so
#                             with its links, arquivo.ini.example; and
#                             arquivo.ini, a link to the settings file
#                             /etc/tivalo-buscapreco/arquivo.ini
#   /usr/bin/                 links to buscapreco and termsim
#   /usr/share/applications/  the menu entry
#   /usr/share/icons/hicolor/ the icon, 16 to 128 pixels
#   /usr/share/man/           buscapreco(1), termsim(1), arquivo.ini(5), and
#                             buscapreco(1), arquivo.ini(5) in pt_BR/
#   /usr/share/doc/tivalo-buscapreco/  README.Debian, copyright, changelog
#   /usr/share/tivalo-buscapreco/      the database's SQL: the shop tables
#                             (schema.sql), a demo catalogue (demo.sql), the
#                             console's read-only login (leitura.sql) and the
#                             catalogue's change log, to install and
#                             remove again (change-log*.sql)
#   /lib/systemd/system/      tivalo-buscapreco.service, disabled
#   /usr/lib/tmpfiles.d/      the lock folder /run/tivalo-buscapreco
#   /usr/share/dbus-1/system.d/  the bus policy of the service's name
#                             br.com.tivalo.BuscaPreco1 (who may own and
#                             reach it)
#
# Those outside the folder are the component "system", which cmake --install
# leaves out. Depends comes from dpkg-shlibdeps (Qt 6, libpq, libsystemd and
# the C and C++ run-time libraries), with adduser for the maintainer
# scripts. It recommends a system bus (as systemd does): the service serves
# the terminals without one, only the windows cannot attach to it then, nor
# can systemctl reload reach it. Every file the package holds is root's and
# writable by root alone. The package never holds the settings file
# itself: postinst makes it from arquivo.ini.example when missing, with its
# folder, the group tivalo, the service's account tivalo-buscapreco and its
# empty password file (packaging/postinst says where and with which
# rights); preinst moves
# an older package's /opt/tivalo-buscapreco/arquivo.ini there first; prerm
# stops a running service on removal, postinst restarts it on upgrade;
# postrm removes the settings, the account and the password file only on
# purge.
set(TIVALO_PACKAGE_MAINTAINER "Tivalo Busca Preço <buscapreco@tivalo.com.br>" CACHE STRING
    "The package's Maintainer field: a name and an e-mail address")

set(_pkg_name tivalo-buscapreco)
set(_pkg_prefix /opt)
set(_pkg_folder "${_pkg_prefix}/${TIVALO_INSTALL_FOLDER}")
set(_pkg_build "${PROJECT_BINARY_DIR}/package")
set(_pkg_source "${PROJECT_SOURCE_DIR}/packaging")
set(_pkg_system COMPONENT system EXCLUDE_FROM_ALL)

# The menu entry names the package's folder and the icon of the theme.
set(FOLDER "${_pkg_folder}")
set(ICON "${_pkg_name}")
configure_file("${PROJECT_SOURCE_DIR}/src/console/tivalo-buscapreco.desktop.in"
               "${_pkg_build}/${_pkg_name}.desktop" @ONLY)
install(FILES "${_pkg_build}/${_pkg_name}.desktop" DESTINATION /usr/share/applications
        ${_pkg_system})
foreach(size 16 32 48 128)
  install(FILES "${PROJECT_SOURCE_DIR}/src/console/buscapreco-${size}.png"
          DESTINATION "/usr/share/icons/hicolor/${size}x${size}/apps" RENAME "${_pkg_name}.png"
          ${_pkg_system})
endforeach()

# The programs on the PATH; each still reads arquivo.ini in the folder of
# its real path.
file(MAKE_DIRECTORY "${_pkg_build}/bin")
foreach(program buscapreco termsim)
  file(CREATE_LINK "${_pkg_folder}/${program}" "${_pkg_build}/bin/${program}" SYMBOLIC)
  install(FILES "${_pkg_build}/bin/${program}" DESTINATION /usr/bin ${_pkg_system})
endforeach()

# The settings file beside the program, where the programs read it: a link
# to the one in /etc, which the window's write replaces (never the link).
file(CREATE_LINK "/etc/${_pkg_name}/arquivo.ini" "${_pkg_build}/arquivo.ini" SYMBOLIC)
install(FILES "${_pkg_build}/arquivo.ini" DESTINATION "${_pkg_folder}" ${_pkg_system})

# Man pages and the changelog, compressed as Debian wants them (gzip -9n:
# no name, no time stamp, so the same input gives the same bytes).
configure_file("${_pkg_source}/changelog.in" "${_pkg_build}/changelog" @ONLY)
find_program(TIVALO_GZIP gzip REQUIRED)
set(_pkg_compressed)
foreach(file "${_pkg_source}/buscapreco.1" "${_pkg_source}/termsim.1" "${_pkg_source}/arquivo.ini.5"
             "${_pkg_build}/changelog")
  get_filename_component(name "${file}" NAME)
  add_custom_command(OUTPUT "${_pkg_build}/${name}.gz"
                     COMMAND "${TIVALO_GZIP}" -9n -c "${file}" > "${_pkg_build}/${name}.gz"
                     DEPENDS "${file}" VERBATIM)
  list(APPEND _pkg_compressed "${_pkg_build}/${name}.gz")
endforeach()
add_custom_target(package_files ALL DEPENDS ${_pkg_compressed})
install(FILES "${_pkg_build}/buscapreco.1.gz" "${_pkg_build}/termsim.1.gz"
        DESTINATION /usr/share/man/man1 ${_pkg_system})
install(FILES "${_pkg_build}/arquivo.ini.5.gz" DESTINATION /usr/share/man/man5 ${_pkg_system})
# The same pages in Brazilian Portuguese, for man under LANG=pt_BR.UTF-8.
file(MAKE_DIRECTORY "${_pkg_build}/pt_BR")
foreach(page buscapreco.1 arquivo.ini.5)
  set(file "${_pkg_source}/pt_BR/${page}")
  add_custom_command(OUTPUT "${_pkg_build}/pt_BR/${page}.gz"
                     COMMAND "${TIVALO_GZIP}" -9n -c "${file}" > "${_pkg_build}/pt_BR/${page}.gz"
                     DEPENDS "${file}" VERBATIM)
  string(REGEX REPLACE ".*\\." "" section "${page}")
  install(FILES "${_pkg_build}/pt_BR/${page}.gz" DESTINATION /usr/share/man/pt_BR/man${section}
          ${_pkg_system})
  list(APPEND _pkg_compressed_pt_BR "${_pkg_build}/pt_BR/${page}.gz")
endforeach()
add_custom_target(package_files_pt_BR ALL DEPENDS ${_pkg_compressed_pt_BR})
install(FILES "${_pkg_source}/README.Debian" "${_pkg_source}/copyright" "${_pkg_build}/changelog.gz"
        DESTINATION "/usr/share/doc/${_pkg_name}" ${_pkg_system})
install(FILES "${_pkg_source}/lintian-overrides" DESTINATION /usr/share/lintian/overrides
        RENAME "${_pkg_name}" ${_pkg_system})
# The database's scripts, for psql on the shop PC (the tables, the demo,
# the console's login, and the change log's two scripts by their common
# beginning).
file(GLOB _pkg_change_sql CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/db/change-*.sql")
install(FILES "${PROJECT_SOURCE_DIR}/db/schema.sql" "${PROJECT_SOURCE_DIR}/db/demo.sql"
              "${PROJECT_SOURCE_DIR}/db/leitura.sql" ${_pkg_change_sql}
        DESTINATION "/usr/share/${_pkg_name}" ${_pkg_system})

# The terminal service's unit, where Debian 12's packages put theirs. It is
# shipped disabled: the package makes no link into a .wants folder, and the
# maintainer scripts never enable or start it. Its paths follow the folder.
file(READ "${_pkg_source}/${_pkg_name}.service" _pkg_unit)
string(REPLACE "/opt/tivalo-buscapreco" "${_pkg_folder}" _pkg_unit "${_pkg_unit}")
file(CONFIGURE OUTPUT "${_pkg_build}/${_pkg_name}.service" CONTENT "${_pkg_unit}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_pkg_source}/${_pkg_name}.service")
install(FILES "${_pkg_build}/${_pkg_name}.service" DESTINATION /lib/systemd/system ${_pkg_system})
install(FILES "${_pkg_source}/tmpfiles.conf" DESTINATION /usr/lib/tmpfiles.d
        RENAME "${_pkg_name}.conf" ${_pkg_system})
# The bus reads it from there by itself (the packages' folder; /etc/dbus-1
# is the administrator's).
install(FILES "${_pkg_source}/br.com.tivalo.BuscaPreco1.conf" DESTINATION /usr/share/dbus-1/system.d
        ${_pkg_system})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${_pkg_name}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Tivalo)
set(CPACK_PACKAGE_CONTACT "${TIVALO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server and console for the shop's price-checker terminals")
# The long description: lines of text, paragraphs parted by an empty line
# (CPack indents them and puts the summary first).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tivalo Busca Preço answers the shop's networked price-checker terminals: a
customer scans a barcode, and the program finds the product in the shop's
PostgreSQL catalogue and sends back its description and price.

Its operator console (one Qt window) lists the connected terminals, shows
the product list, sends a two-line message to every terminal and reads and
writes one terminal's network settings. It runs on its own, or as a system
service with no window, to which the operators' windows attach over the
system bus. termsim, a terminal simulator, checks an installation.

The programs are installed in /opt/tivalo-buscapreco, root's alone; the
settings are in /etc/tivalo-buscapreco/arquivo.ini, which the members of
the group tivalo may write.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# A system bus (the windows attach to the service through it), as systemd
# has it; Qt's own texts (the standard buttons, the context menus) in the
# operator's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-system-bus | dbus-system-bus, qt6-translations-l10n")
foreach(script preinst postinst prerm postrm)
  configure_file("${_pkg_source}/${script}" "${_pkg_build}/control/${script}" @ONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${_pkg_build}/control/preinst;${_pkg_build}/control/postinst;${_pkg_build}/control/prerm;${_pkg_build}/control/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Relative destinations land under /opt, absolute ones where they say.
set(CPACK_PACKAGING_INSTALL_PREFIX "${_pkg_prefix}")
set(CPACK_INSTALL_PREFIX "${_pkg_prefix}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL folder system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
