# Compiler settings shared by every target of the project.

find_program(QP_CCACHE ccache)
if(QP_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QP_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QP_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wformat=2 -Wno-missing-field-initializers)
if(QP_WERROR)
  add_compile_options(-Werror)
endif()
# g++ 12 at -O2 and above reports overlapping copies inside std::string
# (prepending to a string, "x" + s) that cannot happen: a known false
# positive of that compiler's -Wrestrict, which only the optimised builds
# reach. It stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

# Libraries export only what they mark; plug-ins must never share a global.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
# g++ marks some template statics as process-wide unique symbols, which both
# merges them across plug-ins and keeps a plug-in from ever being unloaded
# (its globals would outlive com_Terminate into the next job).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

if(QP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz preset gives every object coverage instrumentation, libraries
# included, so that the fuzzer steers into the engine and platform code a
# harness reaches; only the fuzz programs link libFuzzer itself
# (-fsanitize=fuzzer, cmake/QpFuzzing.cmake). Other programs take the
# sanitizer runtime's empty coverage hooks.
if(QP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Shared objects must resolve every symbol at link time. clang links its
# sanitizer runtimes into programs only, so a sanitized clang build leaves
# them to the program that loads the library.
set(QP_NO_UNDEFINED -Wl,--no-undefined)
if(QP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QP_NO_UNDEFINED "")
endif()

# A connector plug-in: hidden symbols, bound to itself, loaded by full path.
function(qp_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic ${QP_NO_UNDEFINED})
endfunction()

# qp_add_plugin_copies(<target> <name>...): the build puts a real copy of the
# plug-in beside it under each "<name>.so" (its copy twins, and the file a
# writer is loaded from while the reader holds the plug-in). A copy, not a
# link: the dynamic linker hands back the loaded object for a link.
function(qp_add_plugin_copies target)
  foreach(copy ${ARGN})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/${copy}.so
      VERBATIM)
  endforeach()
endfunction()
