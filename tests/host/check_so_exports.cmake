# Checks the dynamic symbols that the Linux plugin defines:
#   cmake -DNM=<nm> -DPLUGIN=<gcf.wcx> -P check_so_exports.cmake
# A host finds the seven functions by name, and nothing else of the plugin
# may be visible to it; SetChangeVolProc is the same function as
# SetProcessDataProc.
cmake_minimum_required(VERSION 3.25)

set(ExpectedExports CloseArchive GetPackerCaps OpenArchive ProcessFile ReadHeader
    SetChangeVolProc SetProcessDataProc)

if(NOT NM OR NOT PLUGIN)
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DPLUGIN=<so> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
    OUTPUT_VARIABLE Dump ERROR_VARIABLE DumpErrors RESULT_VARIABLE DumpResult)
if(NOT DumpResult EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${PLUGIN} failed (${DumpResult}): ${DumpErrors}")
endif()

set(Problems "")
set(Names "")
string(REPLACE "\n" ";" Lines "${Dump}")
foreach(Line IN LISTS Lines)
    if(Line STREQUAL "")
        continue()
    endif()
    if(NOT Line MATCHES "^([0-9a-fA-F]+) ([A-Za-z]) (.+)$")
        string(APPEND Problems "cannot read the line '${Line}'\n")
        continue()
    endif()
    set(Address ${CMAKE_MATCH_1})
    set(Type ${CMAKE_MATCH_2})
    set(Name ${CMAKE_MATCH_3})
    list(APPEND Names ${Name})
    set(AddressOf${Name} ${Address})
    if(NOT Type STREQUAL "T")
        string(APPEND Problems "${Name} has symbol type ${Type}, not T (a function in .text)\n")
    endif()
endforeach()
list(SORT Names)
if(NOT Names STREQUAL ExpectedExports)
    string(APPEND Problems "defined dynamic symbols are [${Names}], not [${ExpectedExports}]\n")
endif()
if(NOT AddressOfSetChangeVolProc OR
   NOT AddressOfSetChangeVolProc STREQUAL AddressOfSetProcessDataProc)
    string(APPEND Problems "SetChangeVolProc is at '${AddressOfSetChangeVolProc}', "
        "SetProcessDataProc at '${AddressOfSetProcessDataProc}': not one function\n")
endif()

if(Problems)
    message(FATAL_ERROR "${PLUGIN}:\n${Problems}")
endif()
message(STATUS "${PLUGIN}: defines exactly [${Names}]")
