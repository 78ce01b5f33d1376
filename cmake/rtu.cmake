# Shared helpers for the module folders and the tests.

set(RTU_ROOT ${CMAKE_SOURCE_DIR})
set(RTU_SANDBOX ${CMAKE_SOURCE_DIR}/tests/sandbox/sandbox-run)
set(RTU_TESTS_ROOT ${CMAKE_SOURCE_DIR}/tests)

# Cross-built tests (cmake/toolchain-armhf.cmake) run under the toolchain's emulator:
# ctest puts it before a test binary, the sandbox before a board program it runs
# (cmake/emulated-sandbox-run), and the tests before every board program they start
# themselves (tests/common/emulation.h).
set(RTU_TEST_EMULATOR "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(RTU_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(RTU_SANDBOX ${CMAKE_SOURCE_DIR}/cmake/emulated-sandbox-run ${RTU_TEST_EMULATOR} ${RTU_SANDBOX})
endif()

# Under the emulator a program runs several times slower than natively, and more so on
# a small loaded machine: each test folder's ctest time-outs (a hang's bound, not a
# time the tests assert) are multiplied by this at the end of the folder.
set(RTU_EMULATED_TIMEOUT_SCALE 4 CACHE STRING "ctest time-outs under the emulator: this many times the native ones")

# Under the emulator a program that starts another one while its other threads run
# could hang for good: qemu-arm makes the child by forking itself, and a lock that
# another thread held at that moment stays held in the child, which then waits for it
# before it reaches its exec. Two such locks were seen: GLib's slice allocator's (the
# child takes it as it translates code) and the lock of qemu's path prefix (taken for
# every absolute path of a system call). With these settings qemu takes neither: GLib
# takes its slices from malloc, whose locks survive a fork, and "/" as the prefix turns
# the prefix lookup off (the board's libraries are in the multiarch root anyway). Every
# emulated test gets them, and so every board program it starts.
set(RTU_EMULATOR_ENVIRONMENT G_SLICE=always-malloc QEMU_LD_PREFIX=/)

function(rtu_adapt_tests_to_emulator)
  get_directory_property(_tests TESTS)
  foreach(_t IN LISTS _tests)
    get_test_property(${_t} TIMEOUT _s)
    if(_s)
      math(EXPR _s "${_s} * ${RTU_EMULATED_TIMEOUT_SCALE}")
      set_tests_properties(${_t} PROPERTIES TIMEOUT ${_s})
    endif()
    set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT ${RTU_EMULATOR_ENVIRONMENT})
  endforeach()
endfunction()

# Schedules the time-outs' scaling and the emulator's settings for the end of the
# calling folder, once.
function(rtu_adapt_tests_to_emulator_at_end)
  if(NOT RTU_TEST_EMULATOR)
    return()
  endif()
  get_directory_property(_scheduled RTU_TESTS_ADAPTED)
  if(NOT _scheduled)
    set_directory_properties(PROPERTIES RTU_TESTS_ADAPTED ON)
    cmake_language(DEFER CALL rtu_adapt_tests_to_emulator)
  endif()
endfunction()

# rtu_add_module(name SOURCES... [LIBS libs...])
# An OBJECT library that the executable (and any test) links whole.
function(rtu_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT M_SOURCES)
    return()  # a folder whose sources are still to come
  endif()
  add_library(${name} OBJECT ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${RTU_ROOT})
  target_link_libraries(${name} PUBLIC Threads::Threads ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY RTU_MODULES ${name})
endfunction()

# The real receiver captures beside the clone: extra tests, skipped when absent
# (tests/common/shared_data.h), required when RTU_REQUIRE_SHARED=1 (CI).
cmake_path(SET RTU_TESTDATA_DIR NORMALIZE "${RTU_ROOT}/../shared/testdata")

# rtu_add_test(name SOURCES... [LIBS ...] [SANDBOX] [LABELS ...] [TIMEOUT s]
#              [SHARED_TESTS gtest-filter])
# A GoogleTest binary run by ctest; with SANDBOX it runs inside fresh network,
# mount and PID namespaces (tests/sandbox/sandbox-run). SHARED_TESTS names the tests
# that use the shared captures (a --gtest_filter pattern): they run as a ctest test
# of their own, NAME.shared, which ctest reports as skipped when they skip.
function(rtu_add_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT;SHARED_TESTS" "SOURCES;LIBS;LABELS;SANDBOX_ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${RTU_ROOT} ${RTU_ROOT}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    RTU_SOURCE_DIR="${RTU_ROOT}" RTU_BINARY_DIR="${CMAKE_BINARY_DIR}"
    RTU_TESTDATA_DIR="${RTU_TESTDATA_DIR}")
  # The target's name (not its file) so that a cross build runs it under the emulator.
  if(RTU_UNITY_TESTS)
    # The test's own files compiled as one unit: the test framework's headers and
    # templates are compiled once per suite instead of once per file. Sources of the
    # service that a suite compiles again stay separate units, as in the service.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    foreach(_src ${T_SOURCES})
      cmake_path(ABSOLUTE_PATH _src NORMALIZE OUTPUT_VARIABLE _abs)
      cmake_path(IS_PREFIX RTU_TESTS_ROOT "${_abs}" _in_tests)
      if(NOT _in_tests)
        set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  set(_run ${name})
  if(T_SANDBOX)
    set(_run ${RTU_SANDBOX} ${T_SANDBOX_ARGS} -- $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SHARED_TESTS)
    add_test(NAME ${name} COMMAND ${_run} --gtest_filter=-${T_SHARED_TESTS})
    add_test(NAME ${name}.shared COMMAND ${_run} --gtest_filter=${T_SHARED_TESTS})
    set_tests_properties(${name}.shared PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "shared;${T_LABELS}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  else()
    add_test(NAME ${name} COMMAND ${_run})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  rtu_adapt_tests_to_emulator_at_end()
endfunction()
