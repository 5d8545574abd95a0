# Writes NAME.def from the export table of a built DLL and an MSVC import library NAME.lib from it.
# cmake -DDLL=path.dll -DOUTPUT_DIR=dir -DREADOBJ=llvm-readobj -DDLLTOOL=llvm-dlltool -P this
foreach(variable DLL OUTPUT_DIR READOBJ DLLTOOL)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "msvc-import-library: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READOBJ} --coff-exports ${DLL}
  OUTPUT_VARIABLE table RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msvc-import-library: ${READOBJ} failed on ${DLL}: ${error}")
endif()
# Exports whose address lies outside every executable section are data: marked DATA, so that the
# import library has no call thunk for them (sqlite3_version, say).
execute_process(COMMAND ${READOBJ} --sections ${DLL}
  OUTPUT_VARIABLE sections RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msvc-import-library: ${READOBJ} --sections failed on ${DLL}: ${error}")
endif()
string(REGEX MATCHALL "VirtualSize: 0x[0-9A-Fa-f]+\n *VirtualAddress: 0x[0-9A-Fa-f]+[^]]*IMAGE_SCN_MEM_EXECUTE"
       code_sections "${sections}")
set(code_ranges)
foreach(section IN LISTS code_sections)
  string(REGEX MATCH "VirtualSize: (0x[0-9A-Fa-f]+)\n *VirtualAddress: (0x[0-9A-Fa-f]+)" _ "${section}")
  math(EXPR first "${CMAKE_MATCH_2}")
  math(EXPR end "${CMAKE_MATCH_2} + ${CMAKE_MATCH_1}")
  list(APPEND code_ranges "${first}-${end}")
endforeach()
if(NOT code_ranges)
  message(FATAL_ERROR "msvc-import-library: ${DLL} has no executable section")
endif()

string(REGEX MATCHALL "Name: [^\n]+\n *RVA: 0x[0-9A-Fa-f]+" entries "${table}")
if(NOT entries)
  message(FATAL_ERROR "msvc-import-library: ${DLL} exports nothing")
endif()

get_filename_component(file_name ${DLL} NAME)
get_filename_component(name ${DLL} NAME_WE)
set(def "LIBRARY ${file_name}\nEXPORTS\n")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "Name: ([^\n]+)\n *RVA: (0x[0-9A-Fa-f]+)" _ "${entry}")
  string(STRIP "${CMAKE_MATCH_1}" symbol)
  math(EXPR address "${CMAKE_MATCH_2}")
  set(kind " DATA")
  foreach(range IN LISTS code_ranges)
    string(REPLACE "-" ";" bounds "${range}")
    list(GET bounds 0 first)
    list(GET bounds 1 end)
    if(address GREATER_EQUAL first AND address LESS end)
      set(kind "")
    endif()
  endforeach()
  string(APPEND def "  ${symbol}${kind}\n")
endforeach()
file(WRITE ${OUTPUT_DIR}/${name}.def "${def}")

execute_process(COMMAND ${DLLTOOL} -m i386:x86-64 -D ${file_name} -d ${OUTPUT_DIR}/${name}.def
                        -l ${OUTPUT_DIR}/${name}.lib
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msvc-import-library: ${DLLTOOL} failed for ${name}.def: ${error}")
endif()
