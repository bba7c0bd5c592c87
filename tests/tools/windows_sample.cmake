# wcxtool.exe drives the DLL beside it under Wine: extracts the bundled
# sample and compares every file with the tree the sample was made from.
#   cmake -DEMULATOR=... -DWCXTOOL=... -DSAMPLE=... -DTREE=... -DWORK=... -P windows_sample.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${WCXTOOL} extract ${SAMPLE} -o ${WORK}
    RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
    message(FATAL_ERROR "wcxtool extract failed (${Result}): ${Output}${Errors}")
endif()
file(GLOB_RECURSE Expected RELATIVE ${TREE} ${TREE}/*)
file(GLOB_RECURSE Written RELATIVE ${WORK} ${WORK}/*)
list(SORT Expected)
list(SORT Written)
if(NOT Expected STREQUAL Written)
    message(FATAL_ERROR "extracted files differ from the tree:\n${Written}\nexpected:\n${Expected}")
endif()
foreach(Name IN LISTS Expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TREE}/${Name} ${WORK}/${Name}
        RESULT_VARIABLE Differs)
    if(NOT Differs EQUAL 0)
        message(FATAL_ERROR "${Name}: extracted bytes differ from the tree")
    endif()
endforeach()
list(LENGTH Expected Count)
message(STATUS "${Count} files extracted and identical")
file(REMOVE_RECURSE ${WORK})
