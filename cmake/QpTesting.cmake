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
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qp_test_support GTest::gtest GTest::gmock GTest::gtest_main)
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
# makes one test program per "<name>_test.cpp" in the folder, named
# <prefix><name>. The label follows the file name: "*_e2e_test.cpp" is e2e,
# "*_slow_test.cpp" is slow, the rest unit.
function(qp_add_test_folder dir)
  cmake_parse_arguments(F "" "PREFIX" "LIBS;DEPENDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    string(REGEX REPLACE "_test$" "" name ${stem})
    set(label unit)
    if(stem MATCHES "_e2e_test$")
      set(label e2e)
    elseif(stem MATCHES "_slow_test$")
      set(label slow)
    endif()
    qp_add_test(NAME ${F_PREFIX}${name} LABELS ${label} SOURCES ${file} LIBS ${F_LIBS} DEPENDS ${F_DEPENDS})
  endforeach()
endfunction()
