# Fails when a file of one module includes a header of a module that the module's library does
# not depend on. A missing link dependency still compiles, because every module's headers are
# found under src/; this check keeps the arrows of src/CMakeLists.txt true.
#
#   cmake -DSOURCE_DIR=<src> -DRULES="<module>:<allowed>,...|..." -P check_module_includes.cmake
#
# RULES names each module with the modules it may include (its dependencies, direct or through
# another module); src/CMakeLists.txt writes them. Folders under src/ that are no module of the
# rules (the simulator's headers come from sim/) are not checked.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT RULES)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -DRULES=<rules> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

string(REPLACE "|" ";" rules "${RULES}")
set(modules "")
foreach(rule IN LISTS rules)
  if(rule STREQUAL "")
    continue()
  endif()
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 module)
  list(LENGTH parts count)
  set(allowed "")
  if(count GREATER 1)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
  endif()
  set(allowed_${module} ${module} ${allowed})
  list(APPEND modules ${module})
endforeach()

set(violations 0)
foreach(module IN LISTS modules)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" target "${line}")
      if(NOT target IN_LIST modules OR target IN_LIST allowed_${module})
        continue()
      endif()
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(REPLACE ";" ", " may "${allowed_${module}}")
      message(SEND_ERROR "src/${shown}: ${line}: module ${module} does not depend on "
                             "${target} (it may include ${may})")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the module dependencies")
endif()
