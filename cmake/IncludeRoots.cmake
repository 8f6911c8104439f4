# Each folder's headers are reachable only by the targets of that folder and by
# the targets that link one of them, so the build refuses an include that the
# link graph does not allow (see ARCHITECTURE.md).
#
# Includes are written from the repository root ("encoder/core/batch_run.h").
# For every folder that defines targets, the build tree holds a directory that
# contains nothing but that folder at its own path:
#
#   build/include-roots/encoder/core/encoder/core -> <source>/encoder/core
#
# and that directory becomes the PUBLIC include directory of the folder's
# libraries (PRIVATE for its programs). Linking a library brings its folder
# along; nothing else is visible.
#
# A folder with a folder of its own targets below it (encoder/core/testing, say)
# does not get one link to the whole tree, or its targets would see the inner
# folder without linking it: its entries are linked one by one, leaving the
# inner folder out.

set(PROJECT_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# The source folders below `dir` (itself included) that define build targets.
function(_project_target_dirs dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  if(targets)
    list(APPEND found ${dir})
  endif()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _project_target_dirs(${child} inner)
    list(APPEND found ${inner})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Makes `link` a symbolic link to `target`, replacing whatever stood there.
function(_project_link target link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL target)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE ${link})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# Gives every target of every folder its include root. Call once, after all
# folders have been added.
function(project_include_roots)
  _project_target_dirs(${PROJECT_SOURCE_DIR} dirs)
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    if(folder STREQUAL "")
      continue() # only ctest's own targets live here
    endif()
    set(root ${PROJECT_INCLUDE_ROOTS}/${folder})
    set(link ${root}/${folder})

    # Inner folders with targets of their own, as their first path step below dir.
    set(inner)
    foreach(other IN LISTS dirs)
      string(FIND "${other}/" "${dir}/" at)
      if(at EQUAL 0 AND NOT other STREQUAL dir)
        file(RELATIVE_PATH below ${dir} ${other})
        string(REGEX REPLACE "/.*" "" first "${below}")
        list(APPEND inner ${first})
      endif()
    endforeach()

    if(inner)
      if(IS_SYMLINK ${link})
        file(REMOVE ${link})
      endif()
      # Re-run when an entry appears or goes, so a new header is found.
      file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
      list(REMOVE_ITEM entries ${inner})
      file(GLOB stale RELATIVE ${link} ${link}/*)
      foreach(entry IN LISTS stale)
        if(NOT entry IN_LIST entries)
          file(REMOVE_RECURSE ${link}/${entry})
        endif()
      endforeach()
      foreach(entry IN LISTS entries)
        _project_link(${dir}/${entry} ${link}/${entry})
      endforeach()
    else()
      _project_link(${dir} ${link})
    endif()

    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
      elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        target_include_directories(${target} PUBLIC ${root})
      elseif(type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PRIVATE ${root})
      endif()
    endforeach()
  endforeach()
endfunction()
