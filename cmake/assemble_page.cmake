# Assembles the review page: the markup of the shell with every style part inlined in a <style> of its
# own and every script part in a <script> of its own, in the order the list of parts gives. Each part
# ends with a sourceURL comment, so the browser's tools show it under its own name. An ES module shared
# with the hub's scripts (NAME=file in the list) is inlined as a plain script that makes the object NAME
# of what its closing `export { … };` line names.
#
#   cmake -DPARTS=web/page/parts.cmake -DOUT=<folder>/index.html -P cmake/assemble_page.cmake
#
# Whatever would make a broken page (a missing part, a part that would end its element early, a module
# that exports some other way, a shell without its two places) stops with an error naming the file, and
# OUT is left as it was.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED PARTS OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DPARTS=<parts.cmake> -DOUT=<index.html> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/page_parts.cmake")
page_parts_read("${PARTS}")

# The text of one part, ending with a newline.
function(read_part file out)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "A part of the page is missing: ${file} (listed in ${PARTS})")
  endif()
  file(READ "${file}" content)
  if(NOT content MATCHES "\n$")
    string(APPEND content "\n")
  endif()
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

# Stops when `content` holds `needle` (in any case): inlined, it would end the element it sits in.
function(refuse content needle file)
  string(TOLOWER "${content}" lower)
  string(FIND "${lower}" "${needle}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} holds \"${needle}\", which would break the page it is inlined into")
  endif()
endfunction()

# An ES module as a plain script: its body in a function that returns what the module exports.
function(module_as_object content object file out)
  set(ident "[A-Za-z_$][A-Za-z0-9_$]*")
  set(space "[ \t\r\n]*")
  string(REGEX MATCH "\nexport${space}[{]([^}]*)[}]${space};?${space}$" line "${content}")
  set(names "${CMAKE_MATCH_1}")
  if(NOT line)
    message(FATAL_ERROR "${file} is inlined as a module but does not end with one `export { … };` line")
  endif()
  if(NOT names MATCHES "^${space}${ident}(${space},${space}${ident})*${space},?${space}$")
    message(FATAL_ERROR "${file}: its `export { … };` line may only list names")
  endif()
  string(LENGTH "${content}" total)
  string(LENGTH "${line}" tail)
  math(EXPR body_length "${total} - ${tail}")
  string(SUBSTRING "${content}" 0 ${body_length} body)
  string(REGEX MATCH "(^|\n)[ \t]*(export|import)[ \t{*]" other "${body}")
  if(other)
    message(FATAL_ERROR "${file} is inlined as a module: it may export only through its closing `export { … };` line and import nothing")
  endif()
  set(${out} "const ${object} = (() => {\n\"use strict\";\n${body}\nreturn {${names}};\n})();\n" PARENT_SCOPE)
endfunction()

set(styles "")
foreach(file IN LISTS PAGE_STYLE_FILES)
  read_part("${file}" content)
  refuse("${content}" "</style" "${file}")
  get_filename_component(name "${file}" NAME)
  string(APPEND styles "<style>\n${content}/*# sourceURL=${name} */\n</style>\n")
endforeach()

set(scripts "")
foreach(file object IN ZIP_LISTS PAGE_SCRIPT_FILES PAGE_SCRIPT_OBJECTS)
  read_part("${file}" content)
  refuse("${content}" "</script" "${file}")
  refuse("${content}" "<!--" "${file}")
  if(NOT object STREQUAL "-")
    module_as_object("${content}" "${object}" "${file}" content)
  endif()
  get_filename_component(name "${file}" NAME)
  string(APPEND scripts "<script>\n${content}//# sourceURL=${name}\n</script>\n")
endforeach()

read_part("${PAGE_SHELL_FILE}" page)
foreach(place styles scripts)
  string(FIND "${page}" "<!-- @${place} -->\n" first)
  string(FIND "${page}" "<!-- @${place} -->\n" last REVERSE)
  if(first EQUAL -1)
    message(FATAL_ERROR "${PAGE_SHELL_FILE} has no line `<!-- @${place} -->` to put the ${place} in")
  endif()
  if(NOT first EQUAL last)
    message(FATAL_ERROR "${PAGE_SHELL_FILE} has the line `<!-- @${place} -->` more than once")
  endif()
endforeach()
foreach(place styles scripts)
  string(REPLACE "<!-- @${place} -->\n" "${${place}}" page "${page}")
endforeach()

# Written beside and renamed into place, so a reader never meets half a page.
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}.part" "${page}")
file(RENAME "${OUT}.part" "${OUT}")
