# Whether this machine can run the Windows-side tests (target build): they run 32-bit Windows
# programs under Wine, which needs 32-bit Wine installed (scripts/deps.sh: wine, wine32) and a
# kernel that executes 32-bit programs; qemu's user-mode emulation is not enough.
#
# GAUGE_WINDOWS_TESTS: AUTO (the default) registers the tests where the probe below succeeds; ON
# requires them (configuring fails where they cannot run); OFF leaves them out.
#
# The probe runs a tiny 32-bit Windows program under Wine once, at configure time, in the Wine
# prefix the tests use: <build>/wine-prefix, private to the build tree and created by that first
# run (never the user's ~/.wine). Its answer is kept in the cache; a different wine program, or
# deleting GAUGE_WINDOWS_TESTS_PROBED from the cache, probes again.
#
# Sets GAUGE_WINE (the wine program), GAUGE_WINE_ENVIRONMENT (for the tests' ENVIRONMENT) and
# GAUGE_WINDOWS_TESTS_SKIPPED: empty when the tests are registered, else why not, in one line
# (./make.sh test prints it).
set(GAUGE_WINDOWS_TESTS AUTO CACHE STRING
    "the Windows-side tests under 32-bit Wine: AUTO (where the configure-time probe runs), ON, OFF")
set_property(CACHE GAUGE_WINDOWS_TESTS PROPERTY STRINGS AUTO ON OFF)

set(GAUGE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
# No debug output; no Mono or Gecko installation dialog while the prefix is created.
set(GAUGE_WINE_ENVIRONMENT "WINEPREFIX=${GAUGE_WINE_PREFIX}" "WINEARCH=win32" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")

find_program(GAUGE_WINE wine)

if(GAUGE_WINDOWS_TESTS STREQUAL "OFF")
  set(skipped "switched off (-DGAUGE_WINDOWS_TESTS=OFF)")
elseif(NOT GAUGE_WINE)
  set(skipped "no wine program (scripts/deps.sh installs wine and wine32)")
elseif(DEFINED CACHE{GAUGE_WINDOWS_TESTS_PROBED} AND GAUGE_WINDOWS_TESTS_PROBED STREQUAL GAUGE_WINE)
  set(skipped "${GAUGE_WINDOWS_TESTS_PROBE_ANSWER}")
else()
  message(STATUS "Probing whether 32-bit Wine runs here (the first run creates its prefix)")
  set(probe_exe "${CMAKE_BINARY_DIR}/wine-probe.exe")
  try_compile(probe_built SOURCE_FROM_CONTENT probe.c [[
#include <stdio.h>
int main(void) {
    printf("a 32-bit Windows program ran\n");
    return sizeof(void*) == 4 ? 0 : 1;
}
]]
              COPY_FILE "${probe_exe}" OUTPUT_VARIABLE probe_log)
  if(NOT probe_built)
    set(skipped "the probe program did not build")
  else()
    # Output to files, not pipes: Wine's server and service processes, which outlive the
    # program, would hold a pipe open.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${GAUGE_WINE_ENVIRONMENT} ${GAUGE_WINE}
                            "${probe_exe}"
                    RESULT_VARIABLE probe_status INPUT_FILE /dev/null
                    OUTPUT_FILE "${CMAKE_BINARY_DIR}/wine-probe.out"
                    ERROR_FILE "${CMAKE_BINARY_DIR}/wine-probe.err" TIMEOUT 300)
    file(READ "${CMAKE_BINARY_DIR}/wine-probe.out" probe_out)
    file(READ "${CMAKE_BINARY_DIR}/wine-probe.err" probe_err)
    if(probe_status STREQUAL "0" AND probe_out MATCHES "a 32-bit Windows program ran")
      set(skipped "")
    else()
      string(REGEX REPLACE "\n.*" "" first_line "${probe_err}")
      if(first_line STREQUAL "")
        set(first_line "exit status ${probe_status}")
      endif()
      set(skipped "32-bit Wine cannot run a Windows program here (${first_line})")
    endif()
  endif()
  set(GAUGE_WINDOWS_TESTS_PROBED "${GAUGE_WINE}" CACHE INTERNAL "the wine program probed")
  set(GAUGE_WINDOWS_TESTS_PROBE_ANSWER "${skipped}" CACHE INTERNAL "the probe's answer")
endif()

if(skipped AND GAUGE_WINDOWS_TESTS STREQUAL "ON")
  message(FATAL_ERROR "GAUGE_WINDOWS_TESTS=ON, but the Windows-side tests cannot run: ${skipped}")
endif()
if(skipped)
  message(STATUS "Windows-side tests skipped: ${skipped}")
endif()
set(GAUGE_WINDOWS_TESTS_SKIPPED "${skipped}" CACHE INTERNAL "why the Windows-side tests are not registered")
