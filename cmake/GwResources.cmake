# gw_embed_resources(<target> <folder>
#                    [GENERATED_FOLDER <dir> FILES <relative paths>... DEPENDS <targets>...]
#                    [TABLE <name>])
# Embeds every file under <folder>/<TYPE>/ into <target> and generates the
# table that platform/Resources.cpp searches. A file's folder is its type and
# its name without the extension is its id (only digits) or its name. The
# bytes go in through the assembler's .incbin, so resources of any size cost
# no compile time; editing a resource rebuilds only the one assembler file.
# Files made at build time (the skin) are named with GENERATED_FOLDER and
# FILES, laid out the same way, and made by the DEPENDS targets; <folder>
# may then be "" (nothing from the source tree). Form sources (*.form) are
# not resources: the form compiler turns them into FRM resources.
# TABLE names the table (kResourceTable, platform's, unless given; the
# compiled forms have kFormResourceTable, see platform/Resources.h).
function(gw_embed_resources target folder)
  cmake_parse_arguments(ARG "" "GENERATED_FOLDER;TABLE" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_TABLE)
    set(ARG_TABLE kResourceTable)
  endif()
  set(_found "")
  if(folder)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    list(FILTER _found EXCLUDE REGEX "\\.form$")
    list(SORT _found)
  endif()
  set(_files "")
  foreach(_rel IN LISTS _found)
    list(APPEND _files "${folder}|${_rel}")
  endforeach()
  foreach(_rel IN LISTS ARG_FILES)
    list(APPEND _files "${ARG_GENERATED_FOLDER}|${_rel}")
  endforeach()

  set(_gen ${CMAKE_BINARY_DIR}/generated/resources)
  set(_asm "/* Generated from ${folder}; do not edit. */\n")
  string(APPEND _asm "    .section .rodata.gw_resources,\"a\"\n")
  set(_decl "")
  set(_rows "")
  set(_keys "")
  set(_deps "")
  set(_count 0)

  foreach(_entry IN LISTS _files)
    string(REPLACE "|" ";" _parts "${_entry}")
    list(GET _parts 0 _root)
    list(GET _parts 1 _rel)
    get_filename_component(_base ${_rel} NAME)
    get_filename_component(_dir ${_rel} DIRECTORY)
    if(_base MATCHES "^\\." OR _dir STREQUAL "")
      continue() # hidden files and notes at the top of the folder
    endif()
    if(_dir MATCHES "/")
      message(FATAL_ERROR "resource ${_rel}: resources sit directly in resources/<TYPE>/")
    endif()
    if(NOT _dir MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "resource ${_rel}: a type is made of letters, digits and '_'")
    endif()
    string(REGEX REPLACE "\\.[^.]*$" "" _stem "${_base}")
    if(NOT _stem MATCHES "^[A-Za-z0-9_ .+-]+$")
      message(FATAL_ERROR "resource ${_rel}: a name is made of letters, digits, ' ', '_', '.', '+' and '-'")
    endif()

    if(_stem MATCHES "^[0-9]+$")
      math(EXPR _id "${_stem}")
      if(_id LESS 1 OR _id GREATER 65535)
        message(FATAL_ERROR "resource ${_rel}: a numeric id lies in 1..65535")
      endif()
      set(_idText ${_id})
      set(_nameText "nullptr")
      set(_key "${_dir}#${_id}")
    else()
      set(_idText 0)
      set(_nameText "\"${_stem}\"")
      set(_key "${_dir}/${_stem}")
    endif()
    string(TOUPPER "${_key}" _key)
    if(_key IN_LIST _keys)
      message(FATAL_ERROR "resource ${_rel}: another file already gives ${_dir} resource ${_stem}")
    endif()
    list(APPEND _keys "${_key}")

    set(_sym gw_${ARG_TABLE}_${_count})
    string(APPEND _asm
      "    .balign 16\n"
      "    .globl ${_sym}_begin\n    .hidden ${_sym}_begin\n"
      "    .globl ${_sym}_end\n    .hidden ${_sym}_end\n"
      "${_sym}_begin:\n"
      "    .incbin \"${_root}/${_rel}\"\n"
      "${_sym}_end:\n")
    string(APPEND _decl "extern \"C\" const uint8_t ${_sym}_begin[];\nextern \"C\" const uint8_t ${_sym}_end[];\n")
    string(APPEND _rows "    {\"${_dir}\", ${_idText}, ${_nameText}, ${_sym}_begin, ${_sym}_end},\n")
    list(APPEND _deps ${_root}/${_rel})
    math(EXPR _count "${_count} + 1")
  endforeach()

  string(APPEND _asm "    .section .note.GNU-stack,\"\",@progbits\n")
  if(_count EQUAL 0)
    set(_rows "    {nullptr, 0, nullptr, nullptr, nullptr},\n")
  endif()
  set(_cpp "// Generated from ${folder}; do not edit.\n#include \"platform/Resources.h\"\n\n")
  string(REGEX REPLACE "Table$" "Count" _countName ${ARG_TABLE})
  string(APPEND _cpp "${_decl}\nnamespace platform::detail {\n\nconst ResourceEntry ${ARG_TABLE}[] = {\n${_rows}};\n")
  string(APPEND _cpp "const size_t ${_countName} = ${_count};\n\n} // namespace platform::detail\n")

  # Rewritten only when the list changes, so a re-configure rebuilds nothing.
  set(_out ${_gen}/${ARG_TABLE})
  file(WRITE ${_out}Data.S.new "${_asm}")
  file(WRITE ${_out}.cpp.new "${_cpp}")
  configure_file(${_out}Data.S.new ${_out}Data.S COPYONLY)
  configure_file(${_out}.cpp.new ${_out}.cpp COPYONLY)

  target_sources(${target} PRIVATE ${_out}Data.S ${_out}.cpp)
  set_source_files_properties(${_out}Data.S PROPERTIES OBJECT_DEPENDS "${_deps}")
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
