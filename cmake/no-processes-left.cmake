# SPDX-License-Identifier: MIT
# Every test runs with OSC_TEST_SUITE set to the build folder, which each
# process it starts inherits (servers, players, compositors, X servers,
# Wine). A last test, run after all the others, fails when such a process
# is still there, names it and ends it.
set(OSC_SUITE_MARK "OSC_TEST_SUITE=${CMAKE_BINARY_DIR}")

# Marks the tests of the calling folder; called at the end of each folder
# that adds tests.
function(osc_mark_suite_tests)
  get_property(known DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS known)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${OSC_SUITE_MARK})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED suite_processes)
  endforeach()
endfunction()

# The last test itself.
function(osc_add_no_processes_left_test)
  add_test(NAME no_processes_left COMMAND ${CMAKE_SOURCE_DIR}/tests/support/no-processes-left ${OSC_SUITE_MARK})
  set_tests_properties(no_processes_left PROPERTIES FIXTURES_CLEANUP suite_processes TIMEOUT 60)
endfunction()
