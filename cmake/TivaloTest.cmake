include(GoogleTest)

# tivalo_add_test(NAME SOURCES src... LIBS lib... [LABELS label...]
#                  [ENVIRONMENT VAR=value...] [RESOURCE_LOCK name...])
# One GoogleTest executable; each TEST becomes its own ctest entry with the
# given labels (unit, db, loopback, gui, fuzz, e2e). Entries that name the
# same RESOURCE_LOCK never run at the same time.
function(tivalo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(env "QT_QPA_PLATFORM=offscreen" ${T_ENVIRONMENT})
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)

  # gtest_discover_tests splits list-valued properties (two labels, two
  # variables) into separate arguments, so the properties are set by a file
  # that ctest reads after the discovered entries.
  set(properties "LABELS \"${T_LABELS}\" ENVIRONMENT \"${env}\"")
  if(T_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
