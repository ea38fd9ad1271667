# Modules are made of parts: a core of a byte form (codecs/), a reader or
# writer of a Unicode form (unicode/). A part is an INTERFACE library whose
# property QOR_PART_SOURCES lists its sources, which every module that uses
# the part compiles into its own unit; its include folders and the static
# libraries it needs (kernels, tables) are its interface.

# qor_add_part(<name> SOURCES <file>... [LINK <library>...])
function(qor_add_part name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
  list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  add_library(${name} INTERFACE)
  set_target_properties(${name} PROPERTIES QOR_PART_SOURCES "${arg_SOURCES}")
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} INTERFACE ${arg_LINK})
endfunction()

# qor_add_module(<pair> UNIT <unit> PARTS <part>...): the module file
# <pair>.so in the module folder, entered in the list of modules (the global
# property QOR_MODULES) from which install, packaging and tests take them, built from the object library <unit> (the
# parts' sources compiled once for this pair; tests link it to reach private
# routines) and the whole common library, every routine of which is part of
# the module's interface.
function(qor_add_module pair)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "UNIT" "PARTS")
  set(sources)
  foreach(part IN LISTS arg_PARTS)
    get_target_property(part_sources ${part} QOR_PART_SOURCES)
    list(APPEND sources ${part_sources})
  endforeach()
  add_library(${arg_UNIT} OBJECT ${sources})
  target_link_libraries(${arg_UNIT} PUBLIC ${arg_PARTS} qor_iconv_common)

  add_library(${pair} MODULE $<TARGET_OBJECTS:${arg_UNIT}>)
  target_link_libraries(${pair} PRIVATE ${arg_PARTS}
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qor_iconv_common>")
  target_link_options(${pair} PRIVATE -Wl,--no-undefined)
  set_target_properties(${pair} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${QOR_MODULE_OUTPUT_DIR})
  set_property(GLOBAL APPEND PROPERTY QOR_MODULES ${pair})
endfunction()

# qor_module_list(<variable>): the list of modules, after every module folder
# is added. A folder of modules/ that made no module of its name is an error:
# it would be built by nobody and installed by nobody. The list is also
# written to <build>/qor-modules.txt, one pair a line, for the tests.
function(qor_module_list variable)
  get_property(modules GLOBAL PROPERTY QOR_MODULES)
  file(GLOB folders RELATIVE ${PROJECT_SOURCE_DIR}/modules
    ${PROJECT_SOURCE_DIR}/modules/*/CMakeLists.txt)
  foreach(folder IN LISTS folders)
    get_filename_component(pair ${folder} DIRECTORY)
    if(NOT pair IN_LIST modules)
      message(FATAL_ERROR "modules/${pair}/ makes no module ${pair}: add it to "
                          "modules/CMakeLists.txt and call qor_add_module(${pair} ...)")
    endif()
  endforeach()
  list(SORT modules)
  list(JOIN modules "\n" lines)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qor-modules.txt CONTENT "${lines}\n")
  set(${variable} ${modules} PARENT_SCOPE)
endfunction()
