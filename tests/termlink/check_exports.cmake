# Fails unless the shared library LIBRARY exports exactly the C functions of
# uFuncoesDLL.h (sanitizer bookkeeping symbols aside). NM is the nm tool.
set(expected
  GetResponseCtr GetTabConectados TCinet_ntoa bEnviaVivo bMandaConfig bPedeConfig
  bReceiveBarcode bReceiveCardCode bReceiveConfig bSendDisplayMsg bSendProdPrice
  dll_version tc_eventfd tc_lasterror tc_next_event tc_startserver vInitialize)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^(__asan|__odr_asan|__ubsan|__sanitizer|_init$|_fini$|_edata$|_end$|__bss_start$)")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${exported}")
