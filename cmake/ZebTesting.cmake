# zeb_add_test(NAME target LABELS l1 [l2...] [GUI] [ENVIRONMENT k=v...])
# A GUI test runs on a private X server with a window manager (scripts/with-x), so tests may run
# in parallel without stealing each other's focus.
function(zeb_add_test name target)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "LABELS;ENVIRONMENT;ARGS" ${ARGN})
  if(ARG_GUI)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:${target}> ${ARG_ARGS})
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}> ${ARG_ARGS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ZEB_SANITIZE)
    # Third-party leaks only (cmake/lsan.supp); a finding of UBSan stops the test with its stack.
    # intercept_tls_get_addr=0: gcc 12's runtime takes some dynamic TLS blocks for an old glibc
    # layout and reads a bogus range from them, and LeakSanitizer's tracer then crashes at exit
    # (docs/reliability.md, Sanitizers).
    list(APPEND ARG_ENVIRONMENT
      "ASAN_OPTIONS=intercept_tls_get_addr=0"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "LC_ALL=C.UTF-8;ZEB_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEB_BINARY_DIR=${CMAKE_BINARY_DIR};${ARG_ENVIRONMENT}")
endfunction()
