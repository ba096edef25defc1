# Fails unless the C compiler, given SOURCE (into OBJECT), warns of the
# ignored results of kr_Init and cfb_Init and of no other call. Compiled, not
# only parsed: GCC tells of ignored results while it lowers the code.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                        ${COMPILER} -std=c11 -c -o ${OBJECT} -Wall -Wextra -Wpedantic
                        -I${INCLUDE} ${SOURCE}
                ERROR_VARIABLE warnings OUTPUT_VARIABLE output RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the compiler refused ${SOURCE}:\n${output}${warnings}")
endif()
foreach(name kr_Init cfb_Init)
    if(NOT warnings MATCHES "ignoring return value of [^ ]*${name}[^ ]* declared")
        message(FATAL_ERROR "no warning for ${name}:\n${warnings}")
    endif()
endforeach()
foreach(name cfb_Encrypt cfb_Decrypt cfb_Reset kr_getTavi)
    if(warnings MATCHES "${name}")
        message(FATAL_ERROR "a warning for ${name}:\n${warnings}")
    endif()
endforeach()
