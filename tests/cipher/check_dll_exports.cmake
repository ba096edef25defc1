# Fails unless the DLL's export table names exactly the seven API functions,
# by name (plain C names, no _name@N decoration) and with no export by ordinal
# alone, under the DLL's own name, unless its import library offers the same
# seven and nothing else, and unless it imports from Windows' own DLLs only:
# no MinGW runtime DLL (libgcc_s_*, libstdc++, libwinpthread) that a user
# would lack.
#   SYMBOL_PREFIX  what the compiler puts before a C name (_ for 32-bit x86)
set(expected cfb_Decrypt cfb_Encrypt cfb_Init cfb_Reset kr_Init kr_freeAll kr_getTavi)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()

string(REPLACE "\n" ";" lines "${headers}")
set(section "")
set(named)
set(addressCount 0)
set(dllName "")
set(importedDlls)
foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        list(APPEND importedDlls ${CMAKE_MATCH_1})
    elseif(line MATCHES "^Name[ \t]+[0-9a-fA-F]+[ \t]+(.+)$")
        set(dllName ${CMAKE_MATCH_1})
    elseif(line MATCHES "^Export Address Table")
        set(section address)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(section names)
    elseif(line MATCHES "^[ \t]*$")
        set(section "")
    elseif(section STREQUAL "address" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] ")
        math(EXPR addressCount "${addressCount} + 1")
    elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
        list(APPEND named ${CMAKE_MATCH_1})
    endif()
endforeach()

list(SORT named)
if(NOT named STREQUAL expected)
    message(FATAL_ERROR "exported by name: ${named}\nexpected: ${expected}")
endif()
list(LENGTH expected expectedCount)
if(NOT addressCount EQUAL expectedCount)
    message(FATAL_ERROR "${addressCount} entries in the export address table, "
                        "expected ${expectedCount}:\n${headers}")
endif()
if(NOT dllName STREQUAL DLL_NAME)
    message(FATAL_ERROR "the export table names the DLL '${dllName}', expected '${DLL_NAME}'")
endif()

if(NOT importedDlls)
    message(FATAL_ERROR "no imports read from ${DLL}:\n${headers}")
endif()
foreach(imported IN LISTS importedDlls)
    if(imported MATCHES "^[lL][iI][bB]")
        message(FATAL_ERROR "${DLL_NAME} imports ${imported}, which Windows does not have "
                            "(all it imports: ${importedDlls})")
    endif()
endforeach()

# An import library defines __imp_NAME for each function a program may import
# (__imp__NAME where C names take a leading underscore).
execute_process(COMMAND ${NM} --defined-only --format=posix ${IMPORT_LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${IMPORT_LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(imports)
foreach(line IN LISTS lines)
    if(line MATCHES "^__imp_${SYMBOL_PREFIX}([^ ]+) ")
        list(APPEND imports ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT imports)
if(NOT imports STREQUAL expected)
    message(FATAL_ERROR "import library offers: ${imports}\nexpected: ${expected}")
endif()

# The allocation seam belongs to the test build of the objects only.
execute_process(COMMAND ${NM} -C ${DLL} OUTPUT_VARIABLE allSymbols ERROR_QUIET)
if(allSymbols MATCHES "failNextAllocation")
    message(FATAL_ERROR "the shipped library holds the allocation seam")
endif()
