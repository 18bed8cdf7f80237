# cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
# Installs the build into PREFIX and checks the installed folder: every
# file, a manifest that lists them all, the library's SOVERSION links,
# RUNPATH $ORIGIN and a .desktop entry that names the folder. Needs readelf
# (binutils).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(folder "${PREFIX}/tivalo-buscapreco")
foreach(name buscapreco termsim libtermlink.so tivalo-buscapreco.png
             tivalo-buscapreco.desktop arquivo.ini.example)
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "not installed: ${folder}/${name}")
  endif()
endforeach()
if(EXISTS "${folder}/arquivo.ini")
  message(FATAL_ERROR "an installation must not write arquivo.ini")
endif()

# The manifest lists every file installed, and only the folder is installed
# (the package's files elsewhere are its own component).
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/*")
file(STRINGS "${BUILD_DIR}/install_manifest.txt" manifest)
list(SORT installed)
list(SORT manifest)
if(NOT installed STREQUAL manifest)
  string(REPLACE ";" "\n  " installed_lines "${installed}")
  string(REPLACE ";" "\n  " manifest_lines "${manifest}")
  message(FATAL_ERROR "install_manifest.txt does not list what was installed:\n"
                      "installed:\n  ${installed_lines}\nlisted:\n  ${manifest_lines}")
endif()
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^${folder}/")
    message(FATAL_ERROR "installed outside the folder: ${file}")
  endif()
endforeach()

# The dynamic section as readelf shows it.
function(dynamic_entry file tag out)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCH "\\(${tag}\\)[^[]*\\[([^]]*)\\]" found "${dynamic}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

dynamic_entry("${folder}/buscapreco" RUNPATH runpath)
if(NOT runpath STREQUAL "$ORIGIN")
  message(FATAL_ERROR "buscapreco RUNPATH is '${runpath}', not $ORIGIN")
endif()
file(REAL_PATH "${folder}/libtermlink.so" real)
if(NOT IS_SYMLINK "${folder}/libtermlink.so" OR
   NOT real MATCHES "libtermlink\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "libtermlink.so must be a link to the versioned file, not ${real}")
endif()
dynamic_entry("${real}" SONAME soname)
if(NOT soname MATCHES "^libtermlink\\.so\\.[0-9]+$" OR NOT IS_SYMLINK "${folder}/${soname}")
  message(FATAL_ERROR "the SONAME link '${soname}' is missing")
endif()

file(READ "${folder}/tivalo-buscapreco.desktop" entry)
foreach(line "Exec=\"${folder}/buscapreco\"" "Icon=${folder}/tivalo-buscapreco.png"
             "Name=Tivalo Busca Preço")
  string(FIND "${entry}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the .desktop entry lacks '${line}':\n${entry}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed folder checked")
