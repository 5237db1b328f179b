# Makes the static library's one object: a partial link of the API and the
# engine, then every strong global symbol but the vq_* functions made local,
# so a program that links libvornquix.a meets no name of ours but those
# (the engine's module_load, player_tick, ... would clash with its own).
# Weak and unique symbols (inline functions and templates, the C++ runtime's)
# stay: the linker keeps one copy of each and they never clash.
#
#   cmake -DLINKER=ld -DNM=nm -DOBJCOPY=objcopy -DOUTPUT=out.o -DLIST=objects.txt -P localize.cmake
foreach(variable LINKER NM OBJCOPY OUTPUT LIST)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "localize.cmake: ${variable} not given")
    endif()
endforeach()

file(STRINGS "${LIST}" objects)
set(combined "${OUTPUT}.partial")
execute_process(COMMAND "${LINKER}" -r -o "${combined}" ${objects} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "localize.cmake: the partial link failed")
endif()

execute_process(COMMAND "${NM}" --defined-only --extern-only --format=posix "${combined}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "localize.cmake: ${NM} cannot list ${combined}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(hidden "")
foreach(line ${lines})
    # "name type value size": strong types are upper case but W and V (weak).
    if(line MATCHES "^([^ ]+) ([A-Z]) ")
        set(name "${CMAKE_MATCH_1}")
        set(type "${CMAKE_MATCH_2}")
        if(NOT type MATCHES "^[WVU]$" AND NOT name MATCHES "^vq_")
            string(APPEND hidden "${name}\n")
        endif()
    endif()
endforeach()
file(WRITE "${OUTPUT}.local" "${hidden}")
execute_process(COMMAND "${OBJCOPY}" "--localize-symbols=${OUTPUT}.local" "${combined}" "${OUTPUT}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "localize.cmake: ${OBJCOPY} failed")
endif()
file(REMOVE "${combined}")
