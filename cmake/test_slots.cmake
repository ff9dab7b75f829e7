# Test slots. A test either computes (one core while it runs) or mostly waits: on timers, on
# peers that answer late, through windows of seconds. scripts/test gives CTest one "cpu" slot
# per core and two "waits" slots per core (ctest --resource-spec-file), so waiting tests run
# beside the computing ones instead of taking a core each. Every test takes a "cpu" slot unless
# it carries the label "waits". Plain `ctest -jN` (no resource file) ignores the slots.
#
# Mark a waiting test where it is declared: WAITING <regex...> in wrenfold_test() for
# GoogleTest cases; a plain add_test() sets RESOURCE_GROUPS cpu:1 itself (or LABELS waits and
# RESOURCE_GROUPS waits:1). A test mostly waits when its CPU time is well under half its wall
# time, in the sanitizer build too.

# The discovered tests of <target> whose names match one of the regular expressions wait; the
# others compute. Applied when CTest reads the discovered names, after gtest_discover_tests.
# Waiting tests start first (COST), so that their time overlaps the computing ones' whole run.
function(wrenfold_test_slots target)
  string(JOIN "|" pattern ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_slots.cmake)
  file(WRITE ${script}
    "set(_waiting [==[${pattern}]==])\n"
    "foreach(_test IN LISTS ${target}_TESTS)\n"
    "  if(NOT _waiting STREQUAL \"\" AND _test MATCHES \"\${_waiting}\")\n"
    "    set_tests_properties(\"\${_test}\" PROPERTIES LABELS waits RESOURCE_GROUPS waits:1 COST 1000)\n"
    "  else()\n"
    "    set_tests_properties(\"\${_test}\" PROPERTIES RESOURCE_GROUPS cpu:1)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
