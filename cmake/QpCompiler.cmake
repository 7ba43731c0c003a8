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

# Libraries export only what they mark; plug-ins must never share a global.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(QP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A connector plug-in: hidden symbols, bound to itself, loaded by full path.
function(qp_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()
