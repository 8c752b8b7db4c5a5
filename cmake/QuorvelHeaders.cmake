# Each library's own include folder.
#
#   quorvel_headers(<target> <header>...)
#
# Makes the listed headers of the current source folder visible to <target>,
# and to whatever links <target>, as "<folder>/<header>" (for example
# "protocol/frame.h"), and no other header of ours. The folder is
# ${PROJECT_BINARY_DIR}/include/<target>, made of links to the sources, so an
# edited header needs no new configure. Because no target sees the whole
# source tree, including a header of a layer that a target does not link
# fails to compile: the build, not a convention, keeps the layers apart.
#
# Executables and modules get their headers privately; libraries publicly
# (interface libraries through their interface).
function(quorvel_headers target)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  # Made anew at each configure, so a header taken off the list is gone.
  file(REMOVE_RECURSE "${root}")
  foreach(header IN LISTS ARGN)
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "quorvel_headers(${target}): no header ${folder}/${header}")
    endif()
    set(link "${root}/${folder}/${header}")
    get_filename_component(link_dir "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_dir}")
    file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  elseif(type MATCHES "EXECUTABLE|MODULE_LIBRARY")
    target_include_directories(${target} PRIVATE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
