# Fuzz targets. In the fuzz preset (QP_FUZZ) each is a libFuzzer program in
# the build's bin/; with the tests (QP_TESTS) each has a test that replays
# its committed corpus through the same entry, so every input, the
# regression inputs of past findings included, keeps running in CI.
# scripts/fuzz reads the targets, corpora and dictionaries from
# <build>/fuzz-targets.txt.

# qp_add_fuzz_target(<name> SOURCES <harness files...> LIBS <libs...>
#                    [FUZZ_SOURCES <files...>] [TEST_LIBS <libs...>]
#                    CORPUS <folder> DICTIONARY <file> [MAX_LEN <bytes>])
# <name> ends in "_fuzzer". FUZZ_SOURCES go into the fuzz program only: a
# module's own sources, where linking its library would bring the shared
# engine along. TEST_LIBS, when given, replace LIBS for the corpus test.
# MAX_LEN lets inputs grow to that size, where a limit or a chunk size of
# the code lies beyond libFuzzer's default (4,096 bytes or the largest
# seed). The first of SOURCES holds the harness's entry points. The
# corpus test is FuzzCorpus.<name without _fuzzer in UpperCamel>, in the
# folder's one corpus program that qp_add_fuzz_corpus_program makes.
function(qp_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICTIONARY;MAX_LEN" "SOURCES;FUZZ_SOURCES;LIBS;TEST_LIBS" ${ARGN})
  string(REGEX REPLACE "_fuzzer$" "" stem ${name})
  if(QP_FUZZ)
    add_executable(${name} ${F_SOURCES} ${F_FUZZ_SOURCES})
    # The fuzz program compiles the module's sources itself, without the
    # library that would bring their include folders, so it sees the source
    # root; the corpus test below builds the same harness on the libraries'
    # folders alone (cmake/QpLayers.cmake).
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    qp_register_fuzz_target(${name} CORPUS ${F_CORPUS} DICTIONARY ${F_DICTIONARY} MAX_LEN "${F_MAX_LEN}")
  endif()
  if(QP_TESTS)
    if(NOT F_TEST_LIBS)
      set(F_TEST_LIBS ${F_LIBS})
    endif()
    string(REPLACE "_" ";" words ${stem})
    set(camel "")
    foreach(word ${words})
      string(SUBSTRING ${word} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(APPEND camel ${first}${rest})
    endforeach()
    list(TRANSFORM F_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    list(POP_FRONT F_SOURCES harness)
    # The harness compiles into the folder's corpus program under entry
    # names of its own, beside the other harnesses of the folder.
    set(replay ${CMAKE_CURRENT_BINARY_DIR}/corpus_replay/${stem}_replay.cpp)
    file(CONFIGURE OUTPUT ${replay} @ONLY CONTENT [[
// Made by cmake/QpFuzzing.cmake: the @stem@ harness under entry names of
// its own, and the test that replays its corpus.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus_replay.h"

extern "C" __attribute__((weak)) int qpFuzzInitialize_@stem@(int *argc, char ***argv);
#define LLVMFuzzerTestOneInput qpFuzzTestOneInput_@stem@
#define LLVMFuzzerInitialize qpFuzzInitialize_@stem@
#include "@harness@"
#undef LLVMFuzzerTestOneInput
#undef LLVMFuzzerInitialize

TEST(FuzzCorpus, @camel@) {
    qp::test::replayFuzzCorpus(qpFuzzTestOneInput_@stem@, qpFuzzInitialize_@stem@, "@F_CORPUS@");
}
]])
    set_property(DIRECTORY APPEND PROPERTY QP_FUZZ_REPLAY_SOURCES ${replay} ${F_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY QP_FUZZ_REPLAY_LIBS ${F_TEST_LIBS})
  endif()
endfunction()

# qp_add_fuzz_corpus_program(<name> [SOURCES <test files...>]) makes the one
# test program that replays the corpora of every fuzz target the folder
# added so far (one program per folder, as for the unit tests: a link each,
# not one per target), with the folder's own corpus test files. Nothing
# without the tests.
function(qp_add_fuzz_corpus_program name)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  if(QP_TESTS)
    get_property(sources DIRECTORY PROPERTY QP_FUZZ_REPLAY_SOURCES)
    list(APPEND sources ${P_SOURCES})
    get_property(libs DIRECTORY PROPERTY QP_FUZZ_REPLAY_LIBS)
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES libs)
    qp_add_test(NAME ${name} SOURCES ${sources} LIBS ${libs})
  endif()
endfunction()

# qp_register_fuzz_target(<name> CORPUS <folder> DICTIONARY <file>
#                         [MAX_LEN <bytes>]): lists a fuzz program for scripts/fuzz.
function(qp_register_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICTIONARY;MAX_LEN" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QP_FUZZ_TARGET_LINES "${name}\t${F_CORPUS}\t${F_DICTIONARY}\t${F_MAX_LEN}\n")
endfunction()

# Writes <build>/fuzz-targets.txt, one line per target: its name, its
# committed corpus folder, its dictionary and its largest input (empty for
# libFuzzer's default), separated by tabs.
function(qp_write_fuzz_target_list)
  get_property(lines GLOBAL PROPERTY QP_FUZZ_TARGET_LINES)
  string(REPLACE ";" "" lines "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${lines}")
endfunction()
