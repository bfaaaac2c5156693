# The host build makes 32-bit Linux programs. Where the kernel cannot run them directly (no
# 32-bit execution support), they run under qemu's user-mode emulator; tests and the bench
# wrapper pick it up from here.
try_run(HOST_RUN_RESULT HOST_COMPILE_RESULT
        SOURCE_FROM_CONTENT probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }")
if(NOT HOST_COMPILE_RESULT)
  message(FATAL_ERROR "cannot compile 32-bit programs: install gcc-multilib and g++-multilib")
endif()
if(HOST_RUN_RESULT STREQUAL "0")
  set(HOST_EMULATOR "" CACHE STRING "runs 32-bit host programs" FORCE)
else()
  find_program(QEMU_I386 qemu-i386 REQUIRED)
  if(GAUGE_SANITIZE OR GAUGE_FUZZ)
    # AddressSanitizer lays out its shadow memory for the 3 GB a 32-bit kernel gives a process;
    # the emulator would hand out addresses up to 4 GB, which the sanitizer cannot shadow. 64 KiB
    # less than 3 GB: the emulator hands out memory from the very top of its space once the
    # space below fills (after minutes of a fuzzing run), and a block ending exactly at 3 GB,
    # where a 32-bit kernel keeps its stack, fails the sanitizer's own check when it is freed
    # (its shadow is asked for the address one past the block: "AddrIsInMem" in
    # FlushUnneededASanShadowMemory). A program that only allocates and frees 1 to 24 MB blocks
    # stops on it within 50 blocks under -R 0xc0000000, and runs 3000 under -R 0xbfff0000.
    set(HOST_EMULATOR "${QEMU_I386} -R 0xbfff0000" CACHE STRING "runs 32-bit host programs"
        FORCE)
  else()
    set(HOST_EMULATOR "${QEMU_I386}" CACHE STRING "runs 32-bit host programs" FORCE)
  endif()
  message(STATUS "32-bit programs run under ${HOST_EMULATOR}")
endif()
separate_arguments(host_emulator_command UNIX_COMMAND "${HOST_EMULATOR}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${host_emulator_command})
