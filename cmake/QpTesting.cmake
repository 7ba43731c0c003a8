# qp_add_test(NAME <name> LABELS <labels...> SOURCES <files...> LIBS <libs...>
#             [DEPENDS <targets...>])
# builds one GoogleTest program and registers each of its tests with ctest
# under the given labels (unit, e2e, slow). DEPENDS names targets the tests
# need built, such as the plug-ins they load.
function(qp_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(TARGET ${T_NAME})
    message(FATAL_ERROR "test program ${T_NAME} is made twice: give its folder another PREFIX")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qp_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # ctest starts the program once per test case. Linked as a position-
  # dependent executable, it starts without relocating its data (the
  # sanitizers' check records alone need about a million relocations), which
  # saves about a quarter of a second per start. Test programs only.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${T_NAME} PRIVATE -no-pie)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "QP_BIN_DIR=${QP_BIN_DIR};QP_SOURCE_DIR=${CMAKE_SOURCE_DIR};QP_FIXTURES_DIR=${QP_FIXTURES_DIR}")
endfunction()

# qp_add_test_folder(<dir> PREFIX <prefix> LIBS <libs...> [DEPENDS <targets...>])
# makes one test program per label from the "<name>_test.cpp" files of the
# folder, named <prefix><label>: "*_e2e_test.cpp" files are e2e, the
# "*_slow_test.cpp" ones slow, the rest unit. One program per folder and
# label, rather than one per file, links the sanitized libraries a few times
# instead of a hundred (most of a build's time); ctest still lists every
# test case by name with its label. The files of one program share one link,
# so a helper a file defines for itself belongs in an unnamed namespace.
function(qp_add_test_folder dir)
  cmake_parse_arguments(F "" "PREFIX" "LIBS;DEPENDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(unit_files "")
  set(e2e_files "")
  set(slow_files "")
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    if(stem MATCHES "_e2e_test$")
      list(APPEND e2e_files ${file})
    elseif(stem MATCHES "_slow_test$")
      list(APPEND slow_files ${file})
    else()
      list(APPEND unit_files ${file})
    endif()
  endforeach()
  foreach(label unit e2e slow)
    if(${label}_files)
      qp_add_test(NAME ${F_PREFIX}${label} LABELS ${label} SOURCES ${${label}_files} LIBS ${F_LIBS}
                  DEPENDS ${F_DEPENDS})
    endif()
  endforeach()
endfunction()

# qp_add_python_test(NAME <prefix> SCRIPT <file.py> SUITES <classes...>
#                    [LABELS <labels...>])
# registers a Python unittest module (run by Debian's /usr/bin/python3, as
# every Python peer is) with ctest, one test per class, named
# <prefix>.<class>. The script runs the classes named on its command line
# and exits 77 (ctest's skip) when it skips all of them, such as when the
# shared fixtures it needs are absent.
function(qp_add_python_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT;TIMEOUT" "SUITES;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS e2e)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  foreach(suite ${T_SUITES})
    add_test(NAME ${T_NAME}.${suite} COMMAND /usr/bin/python3 ${T_SCRIPT} ${suite})
    set_tests_properties(${T_NAME}.${suite} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         SKIP_RETURN_CODE 77
                         ENVIRONMENT "QP_SOURCE_DIR=${CMAKE_SOURCE_DIR};QP_FIXTURES_DIR=${QP_FIXTURES_DIR}")
  endforeach()
endfunction()
