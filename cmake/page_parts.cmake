# Reads the review page's list of parts (web/page/parts.cmake) for the build and for the assembler.
#
#   page_parts_read(<parts.cmake>)
#
# sets in the caller:
#   PAGE_SHELL_FILE      the markup, an absolute path
#   PAGE_STYLE_FILES     the style parts, absolute paths in order
#   PAGE_SCRIPT_FILES    the script parts, absolute paths in order
#   PAGE_SCRIPT_OBJECTS  for each script part, the object an ES module is inlined as, or "-" for a plain
#                        script
#   PAGE_PART_FILES      every file the page is made from, the list itself included
# A list that names a part twice, or names a module badly, stops with an error.
function(page_parts_read parts_file)
  if(NOT EXISTS "${parts_file}")
    message(FATAL_ERROR "The page's list of parts is missing: ${parts_file}")
  endif()
  unset(PAGE_SHELL)
  unset(PAGE_STYLES)
  unset(PAGE_SCRIPTS)
  include("${parts_file}")
  get_filename_component(dir "${parts_file}" DIRECTORY)
  if(NOT PAGE_SHELL)
    message(FATAL_ERROR "${parts_file} sets no PAGE_SHELL")
  endif()

  set(styles "")
  foreach(name IN LISTS PAGE_STYLES)
    get_filename_component(file "${dir}/${name}" ABSOLUTE)
    list(APPEND styles "${file}")
  endforeach()

  set(scripts "")
  set(objects "")
  foreach(entry IN LISTS PAGE_SCRIPTS)
    if(entry MATCHES "^([^=]*)=(.*)$")
      set(object "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(NOT object MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${parts_file}: '${entry}' must name its module's object with a JavaScript name")
      endif()
    else()
      set(object "-")
      set(name "${entry}")
    endif()
    get_filename_component(file "${dir}/${name}" ABSOLUTE)
    list(APPEND scripts "${file}")
    list(APPEND objects "${object}")
  endforeach()

  get_filename_component(shell "${dir}/${PAGE_SHELL}" ABSOLUTE)
  set(all "${shell}" ${styles} ${scripts})
  set(seen "")
  foreach(file IN LISTS all)
    if(file IN_LIST seen)
      message(FATAL_ERROR "${parts_file} names ${file} twice")
    endif()
    list(APPEND seen "${file}")
  endforeach()

  set(PAGE_SHELL_FILE "${shell}" PARENT_SCOPE)
  set(PAGE_STYLE_FILES "${styles}" PARENT_SCOPE)
  set(PAGE_SCRIPT_FILES "${scripts}" PARENT_SCOPE)
  set(PAGE_SCRIPT_OBJECTS "${objects}" PARENT_SCOPE)
  set(PAGE_PART_FILES "${parts_file};${all}" PARENT_SCOPE)
endfunction()
