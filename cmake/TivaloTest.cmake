include(GoogleTest)

# tivalo_add_test(NAME SOURCES src... LIBS lib... [LABELS label...] [PROPERTIES ...])
# One GoogleTest executable; each TEST becomes its own ctest entry with the
# given labels (unit, db, loopback, gui, fuzz).
function(tivalo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(env "QT_QPA_PLATFORM=offscreen" ${T_ENVIRONMENT})
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60)
endfunction()
