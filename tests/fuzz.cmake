# The fuzz target over the model and its bounded run as a test. libFuzzer
# comes with clang (Debian: clang and libclang-rt-14-dev).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MAZE_FUZZ needs clang for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

if(NOT MAZE_FUZZ_SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "MAZE_FUZZ_SECONDS is \"${MAZE_FUZZ_SECONDS}\": the bounded fuzz run needs "
                      "its length in seconds, as in -DMAZE_FUZZ_SECONDS=SECONDS")
endif()

set(MAZE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g)

# The core again, instrumented for coverage and the sanitizers.
add_library(maze_core_fuzz STATIC ${MAZE_CORE_SOURCES})
target_include_directories(maze_core_fuzz PUBLIC src)
target_compile_options(maze_core_fuzz PRIVATE ${MAZE_WARNINGS} ${MAZE_FUZZ_FLAGS})

add_executable(fuzz_model tests/fuzz_model.cpp)
target_compile_options(fuzz_model PRIVATE ${MAZE_WARNINGS} ${MAZE_FUZZ_FLAGS})
target_link_libraries(fuzz_model PRIVATE maze_core_fuzz)
target_link_options(fuzz_model PRIVATE -fsanitize=fuzzer,address,undefined)

# New inputs go to the build's own corpus; the committed seeds are only read.
set(MAZE_FUZZ_WORK ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${MAZE_FUZZ_WORK}/corpus ${MAZE_FUZZ_WORK}/crashes)
add_test(NAME fuzz_model_bounded
         COMMAND fuzz_model -max_total_time=${MAZE_FUZZ_SECONDS} -timeout=10 -max_len=4096
                 -print_final_stats=1 -artifact_prefix=${MAZE_FUZZ_WORK}/crashes/
                 ${MAZE_FUZZ_WORK}/corpus ${CMAKE_SOURCE_DIR}/tests/fuzz_corpus)
math(EXPR MAZE_FUZZ_DEADLINE "${MAZE_FUZZ_SECONDS} + 120")
set_tests_properties(fuzz_model_bounded PROPERTIES TIMEOUT ${MAZE_FUZZ_DEADLINE})
