# Fails unless LIBRARY defines exactly the seven API functions in its dynamic
# symbol table, carries SONAME, and holds nothing of the tests' allocation seam.
set(expected cfb_Decrypt cfb_Encrypt cfb_Init cfb_Reset kr_Init kr_freeAll kr_getTavi)

find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ")
        list(APPEND found ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME\\)[^\n]*\\[${SONAME}\\]")
    message(FATAL_ERROR "SONAME ${SONAME} missing:\n${dynamic}")
endif()

# The seam belongs to the test build of the objects only.
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE allSymbols ERROR_QUIET)
if(allSymbols MATCHES "failNextAllocation")
    message(FATAL_ERROR "the shipped library holds the allocation seam")
endif()
