# The house rules the compiler cannot keep (what each folder may include and
# link, no include climbing with "..", no widgets where there is no window)
# are checked by tools/house_rules.py, run as the test house_rules. It reads
# the sources and this list of the build's targets: one line per target with
# its folder, its type and its links (LINK_ONLY marks a link that passes on
# no headers).

# Call once, after all folders have been added.
function(project_house_rules)
  _project_target_dirs(${PROJECT_SOURCE_DIR} dirs)
  set(lines "")
  foreach(dir IN LISTS dirs)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(own ${target} LINK_LIBRARIES)
        if(own)
          list(APPEND links ${own})
        endif()
      endif()
      get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
      if(passed)
        list(APPEND links ${passed})
      endif()
      list(REMOVE_DUPLICATES links)
      string(APPEND lines "${target}\t${folder}\t${type}\t${links}\n")
    endforeach()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/house-rules/targets.txt)
  file(WRITE ${list_file}.new "${lines}")
  file(COPY_FILE ${list_file}.new ${list_file} ONLY_IF_DIFFERENT)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME house_rules
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/house_rules.py
            ${PROJECT_SOURCE_DIR} ${list_file})
  # The check's own cases: each hole it must close, on a small tree of its own.
  add_test(NAME house_rules_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/house_rules_test.py)
endfunction()
