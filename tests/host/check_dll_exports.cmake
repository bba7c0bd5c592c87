# Checks the export and import tables of the Windows plugin DLL:
#   cmake -DOBJDUMP=<cross objdump> -DPLUGIN=<gcf.wcx or gcf.wcx64> -P check_dll_exports.cmake
# Hosts look the seven functions up by their plain names, and some by
# ordinal, so both must be exactly these; SetChangeVolProc is the same
# function as SetProcessDataProc. A host loads the DLL alone, so it may need
# no DLL but those of Windows itself.
cmake_minimum_required(VERSION 3.25)

set(ExpectedExports CloseArchive GetPackerCaps OpenArchive ProcessFile ReadHeader
    SetChangeVolProc SetProcessDataProc)
# Lower case; api-ms-win-* forwarders are Windows' own as well.
set(SystemDlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll gdi32.dll shell32.dll
    ole32.dll oleaut32.dll ws2_32.dll shlwapi.dll version.dll ucrtbase.dll)

if(NOT OBJDUMP OR NOT PLUGIN)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DPLUGIN=<dll> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN}
    OUTPUT_VARIABLE Dump ERROR_VARIABLE DumpErrors RESULT_VARIABLE DumpResult)
if(NOT DumpResult EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PLUGIN} failed (${DumpResult}): ${DumpErrors}")
endif()

set(Problems "")

# Export table: the ordinal base, the address of each ordinal, the names.
if(NOT Dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
    message(FATAL_ERROR "no export table in ${PLUGIN}")
endif()
set(OrdinalBase ${CMAKE_MATCH_1})
if(NOT OrdinalBase EQUAL 1)
    string(APPEND Problems "ordinal base is ${OrdinalBase}, not 1\n")
endif()

string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(.*)\\[Ordinal/Name Pointer\\] Table\n(.*)"
    Tables "${Dump}")
if(NOT Tables)
    message(FATAL_ERROR "cannot find the export address and name tables in the dump:\n${Dump}")
endif()
set(AddressPart "${CMAKE_MATCH_1}")
set(NamePart "${CMAKE_MATCH_2}")
# The name table ends at the first line that is not one of its entries.
string(REGEX MATCH "^([ \t]+\\[[^\n]*\n)*" NamePart "${NamePart}")

string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+" AddressEntries "${AddressPart}")
set(AddressOrdinals "")
foreach(Entry IN LISTS AddressEntries)
    string(REGEX MATCH "\\+base\\[ *([0-9]+)\\] +([0-9a-fA-F]+)" Parsed "${Entry}")
    list(APPEND AddressOrdinals ${CMAKE_MATCH_1})
    set(AddressOf${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT AddressOrdinals STREQUAL "1;2;3;4;5;6;7")
    string(APPEND Problems "export address table holds ordinals [${AddressOrdinals}], not 1..7\n")
endif()

string(REGEX MATCHALL "\\[ *[0-9]+\\] (\\+base\\[ *[0-9]+\\] +)?[^ \t\n]+" NameEntries "${NamePart}")
set(Names "")
foreach(Entry IN LISTS NameEntries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (\\+base\\[ *([0-9]+)\\] +)?([^ \t\n]+)" Parsed "${Entry}")
    set(Name ${CMAKE_MATCH_4})
    # Newer dumps print the ordinal itself after "+base"; older ones only
    # the index into the address table.
    if(CMAKE_MATCH_3)
        set(Ordinal ${CMAKE_MATCH_3})
    else()
        math(EXPR Ordinal "${CMAKE_MATCH_1} + ${OrdinalBase}")
    endif()
    list(APPEND Names ${Name})
    set(OrdinalOf${Name} ${Ordinal})
endforeach()
if(NOT Names STREQUAL ExpectedExports)
    string(APPEND Problems "exported names are [${Names}], not [${ExpectedExports}]\n")
endif()
set(Ordinal 1)
foreach(Name IN LISTS ExpectedExports)
    if(NOT "${OrdinalOf${Name}}" STREQUAL "${Ordinal}")
        string(APPEND Problems "${Name} has ordinal '${OrdinalOf${Name}}', not ${Ordinal}\n")
    endif()
    math(EXPR Ordinal "${Ordinal} + 1")
endforeach()

set(ChangeVolAddress "${AddressOf${OrdinalOfSetChangeVolProc}}")
set(ProcessDataAddress "${AddressOf${OrdinalOfSetProcessDataProc}}")
if(NOT ChangeVolAddress OR NOT ChangeVolAddress STREQUAL ProcessDataAddress)
    string(APPEND Problems "SetChangeVolProc is at '${ChangeVolAddress}', "
        "SetProcessDataProc at '${ProcessDataAddress}': not one function\n")
endif()

# Imports: every DLL named must be one of Windows itself.
string(REGEX MATCHALL "DLL Name: [^\n]+" ImportLines "${Dump}")
if(NOT ImportLines)
    string(APPEND Problems "no imported DLL found; the dump's import table was not understood\n")
endif()
set(Dlls "")
foreach(Line IN LISTS ImportLines)
    string(REGEX REPLACE "^DLL Name: *" "" Dll "${Line}")
    string(STRIP "${Dll}" Dll)
    list(APPEND Dlls ${Dll})
    string(TOLOWER "${Dll}" LowerDll)
    if(NOT LowerDll IN_LIST SystemDlls AND NOT LowerDll MATCHES "^api-ms-win-.*\\.dll$")
        string(APPEND Problems "imports ${Dll}, which is not a DLL of Windows\n")
    endif()
endforeach()

if(Problems)
    message(FATAL_ERROR "${PLUGIN}:\n${Problems}")
endif()
message(STATUS "${PLUGIN}: exports [${Names}] at ordinals 1..7; imports [${Dlls}]")
