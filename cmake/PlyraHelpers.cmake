include(${CMAKE_CURRENT_LIST_DIR}/PlyraTestCosts.cmake)

# plyra_add_library(<target> [STATIC] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per source folder, static in the program's own builds. A
# sanitizer build makes them shared: every test program there would otherwise
# carry its own instrumented copy of each library it links (a ui test program
# was 200 MB, the tree 7 GB), and a machine with little disk failed the build.
# STATIC keeps a library static in every build (one whose symbols are hidden,
# linked into each library that needs it). Includes are rooted at the
# repository, e.g. #include "core/mesh/shared_mesh.h".
function(plyra_add_library target)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if((PLYRA_SANITIZE OR PLYRA_TSAN) AND NOT ARG_STATIC)
    add_library(${target} SHARED ${ARG_SOURCES})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# plyra_add_test(<name> SOURCES ... [DEPS ...] [XVFB] [XVFB_SERVER_ARGS "..."] [TSAN] [LABELS ...]
#                [TIMEOUT s] [ARGS ...])
# A GoogleTest executable in build/bin, registered as one ctest entry per
# executable, run with ARGS. The label of the folder (core, diag, io, ...) is
# added so that the sanitizer runs can select them. XVFB runs it under a
# virtual display, whose server is also given XVFB_SERVER_ARGS.
# TSAN marks tests that are also built and run under ThreadSanitizer (keep
# OpenMP out of them: libgomp is not instrumented).
function(plyra_add_test name)
  cmake_parse_arguments(ARG "XVFB;TSAN" "TIMEOUT;XVFB_SERVER_ARGS" "SOURCES;DEPS;LABELS;ARGS" ${ARGN})
  if(PLYRA_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  # The sanitizer pass never runs a nosan test, so it does not build one.
  if(PLYRA_SANITIZE AND "nosan" IN_LIST ARG_LABELS)
    return()
  endif()
  # Nor the shell's window tests: each links the whole program (some 200 MB
  # under the sanitizers) and loads the GL driver, which is unloaded before
  # the leak check can say whose its allocations were. The shell's other
  # tests, which read its settings, theme and layout files, are run there.
  if(PLYRA_SANITIZE AND ARG_XVFB AND CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/app$")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" _top "${_rel}")
  set(_labels ${_top} ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND _labels tsan)
  endif()
  if(ARG_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    # -noreset: the server otherwise resets whenever its last client leaves
    # (a window closed, an xdotool call done), and a connection made during
    # that reset is refused, so a test that opens one window after another
    # would now and then find no display.
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1000x24 -noreset ${ARG_XVFB_SERVER_ARGS}"
      $<TARGET_FILE:${name}> ${ARG_ARGS})
    list(APPEND _labels display)
  else()
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # ctest runs several programs at once, each with its own OpenMP team: idle
  # workers sleep instead of spinning, or they starve the other programs.
  # Tests pin the compute backend to the CUDA road, which is the automatic
  # choice minus the OpenGL backend: solvers keep their CPU path on the
  # software rasteriser, and tests of the GPU paths make their own sessions
  # or override the backend.
  plyra_test_cost(${name} _cost)
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT} COST ${_cost}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "OMP_WAIT_POLICY=PASSIVE;PLYRA_COMPUTE_BACKEND=cuda")
  set_property(GLOBAL APPEND PROPERTY PLYRA_TEST_TARGETS ${name})
  plyra_label_test_target(${name} ${_labels})
endfunction()

# plyra_label_test_target(<target> <label>...)
# Files a test program under each label its ctest entry carries. The top-level
# CMakeLists makes one target per label, plyra_tests_<label>, that builds the
# programs of exactly the tests so labelled: a pass that runs some labels
# builds their targets and nothing else (scripts/test.sh).
function(plyra_label_test_target target)
  foreach(label IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY PLYRA_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY PLYRA_TESTS_LABELLED_${label} ${target})
  endforeach()
endfunction()

# plyra_add_fuzz_target(<name> SOURCE file DEPS ... LABEL label)
# A fuzz target: with clang, a libFuzzer executable (scripts/fuzz.sh runs it);
# otherwise a driver that replays the files it is given, and a ctest entry
# that replays the target's generated seeds and 400 mutations of each.
function(plyra_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;LABEL" "DEPS" ${ARGN})
  if(PLYRA_TSAN)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/io/fuzz_driver_main.cpp)
    target_compile_definitions(${name} PRIVATE PLYRA_FUZZ_REPLAY=1)
    add_test(NAME ${name}_smoke COMMAND ${name} --smoke 400)
    plyra_test_cost(${name}_smoke _cost)
    # Idle OpenMP workers sleep, as in every test (see plyra_add_test).
    set_tests_properties(${name}_smoke PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 120 COST ${_cost}
      ENVIRONMENT "OMP_WAIT_POLICY=PASSIVE")
    plyra_label_test_target(${name} ${ARG_LABEL})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} plyra_test_support)
  set_property(GLOBAL APPEND PROPERTY PLYRA_TEST_TARGETS ${name})
endfunction()
