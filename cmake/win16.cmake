# Building programs and libraries for the layer.
#
#   add_win16_module(<name> SOURCES ... DEF <file.def> [RC <file.rc>] [LIBS ...])
#     A library (filter module): an ELF shared object named <name>.dll in the
#     output directory. Its export table and heap size come from the .def
#     file, its resources from the .rc file; a linker version script exports
#     nothing but the layer's image symbol and the .def's names.
#
#   add_win16_program(<name> SOURCES ... [RC <file.rc>] [LIBS ...]
#                     [SETTINGS <folder>] [WINDOW_CLASS <class>] [KEEPER <name>])
#     A program: the executable <name>, which starts a desktop session and runs
#     WinMain, and the same code as <name>.prog.so, which the test harness
#     loads afresh for every run (a new task with fresh globals each time).
#     SETTINGS, WINDOW_CLASS, KEEPER: what the desktop knows it by (its
#     settings folder, the X class of its windows, its clipboard keeper's
#     name), handed to the session by its launcher; by default <name>, <name>
#     and <name>-keeper.

set(VEK_RC_TOOL ${CMAKE_SOURCE_DIR}/tools/rc/rc.py)
set(VEK_DEF_TOOL ${CMAKE_SOURCE_DIR}/tools/rc/deffile.py)
set(VEK_WIN16_INCLUDE ${CMAKE_SOURCE_DIR}/platform/include)

function(_win16_generate name kind def rc out_sources out_map)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  file(MAKE_DIRECTORY ${gen})
  set(image_c ${gen}/${name}_image.c)
  set(map ${gen}/${name}.map)
  set(srcs ${image_c})
  set(def_args)
  set(def_deps ${VEK_DEF_TOOL})
  if(def)
    get_filename_component(def_abs ${def} ABSOLUTE)
    list(APPEND def_args --def ${def_abs})
    list(APPEND def_deps ${def_abs})
  endif()
  if(rc)
    get_filename_component(rc_abs ${rc} ABSOLUTE)
    set(res_c ${gen}/${name}_res.c)
    add_custom_command(
      OUTPUT ${res_c}
      COMMAND ${Python3_EXECUTABLE} ${VEK_RC_TOOL} --include ${VEK_WIN16_INCLUDE}
              --depfile ${res_c}.d --out ${res_c} ${rc_abs}
      DEPENDS ${VEK_RC_TOOL} ${rc_abs}
      DEPFILE ${res_c}.d
      COMMENT "Compiling resources ${rc}"
      VERBATIM)
    list(APPEND srcs ${res_c})
    list(APPEND def_args --resources)
  endif()
  add_custom_command(
    OUTPUT ${image_c} ${map}
    COMMAND ${Python3_EXECUTABLE} ${VEK_DEF_TOOL} --kind ${kind} --name ${name} ${def_args}
            --image ${image_c} --version-script ${map}
    DEPENDS ${def_deps}
    COMMENT "Making the image of ${name}"
    VERBATIM)
  set(${out_sources} ${srcs} PARENT_SCOPE)
  set(${out_map} ${map} PARENT_SCOPE)
endfunction()

function(add_win16_module name)
  cmake_parse_arguments(A "" "DEF;RC" "SOURCES;LIBS" ${ARGN})
  _win16_generate(${name} library "${A_DEF}" "${A_RC}" gen_srcs map)
  add_library(${name} SHARED ${A_SOURCES} ${gen_srcs})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll"
                        LINK_DEPENDS ${map})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  # No STB_GNU_UNIQUE symbols: a freed module must really unload, so that a
  # module loaded again starts with fresh data. (Only GCC makes them; clang,
  # which builds the fuzz tree, has no such flag.)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  # clang leaves the sanitizer runtime to the executable, so a fuzz build's
  # modules carry undefined sanitizer symbols.
  if(NOT VEK_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} win16)
endfunction()

function(add_win16_program name)
  cmake_parse_arguments(A "" "RC;SETTINGS;WINDOW_CLASS;KEEPER" "SOURCES;LIBS" ${ARGN})
  _win16_generate(${name} program "" "${A_RC}" gen_srcs map)
  foreach(field SETTINGS WINDOW_CLASS)
    if(NOT A_${field})
      set(A_${field} ${name})
    endif()
  endforeach()
  if(NOT A_KEEPER)
    set(A_KEEPER ${name}-keeper)
  endif()
  set(names_c ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen/${name}_names.c)
  file(CONFIGURE OUTPUT ${names_c} CONTENT "/* What the desktop knows ${name} by (add_win16_program). */
const char win16_program_settings[] = \"@A_SETTINGS@\";
const char win16_program_window_class[] = \"@A_WINDOW_CLASS@\";
const char win16_program_keeper[] = \"@A_KEEPER@\";
" @ONLY)
  add_library(${name}_objs OBJECT ${A_SOURCES} ${gen_srcs})
  target_include_directories(${name}_objs PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name}_objs PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_libraries(${name}_objs PUBLIC ${A_LIBS} win16)

  add_executable(${name} $<TARGET_OBJECTS:${name}_objs> ${names_c})
  target_link_libraries(${name} PRIVATE ${name}_objs win16_main win16)

  add_library(${name}_prog SHARED $<TARGET_OBJECTS:${name}_objs>)
  set_target_properties(${name}_prog PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".prog.so"
                        LINK_DEPENDS ${map})
  target_link_options(${name}_prog PRIVATE -Wl,--version-script=${map})
  if(NOT VEK_FUZZ)
    target_link_options(${name}_prog PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${name}_prog PRIVATE ${name}_objs win16)
endfunction()
