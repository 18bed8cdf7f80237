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
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}" ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
