# The host build makes 32-bit Linux programs. Where the kernel cannot run them directly (no
# 32-bit execution support), they run under qemu's user-mode emulator; tests and the bench
# wrapper pick it up from here.
#
# Asked again at every configure, never kept from an earlier one: a build folder may meet another
# machine (a container image moved, a kernel changed), and an answer kept from the first would run
# the programs the wrong way there ("Exec format error", or sanitized programs under the emulator
# without the address limit below).
unset(HOST_RUN_RESULT CACHE)
unset(HOST_COMPILE_RESULT CACHE)
try_run(HOST_RUN_RESULT HOST_COMPILE_RESULT
        SOURCE_FROM_CONTENT probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }")
if(NOT HOST_COMPILE_RESULT)
  message(FATAL_ERROR "cannot compile 32-bit programs: install gcc-multilib and g++-multilib")
endif()

# The kernel may run a 32-bit program through qemu itself: a binfmt_misc entry for i386 ELF files
# whose interpreter is qemu-i386 takes precedence over the kernel's own loader. The program then
# "runs natively", but under the emulator, and no -R can be given on a command line there; the
# emulator reads the same limit from QEMU_RESERVED_VA.
set(HOST_BINFMT_QEMU "")
if(EXISTS /proc/sys/fs/binfmt_misc/status)
  file(READ /proc/sys/fs/binfmt_misc/status binfmt_status)
  if(binfmt_status MATCHES "^enabled")
    file(GLOB binfmt_entries /proc/sys/fs/binfmt_misc/*)
    foreach(entry ${binfmt_entries})
      get_filename_component(entry_name ${entry} NAME)
      if(entry_name STREQUAL "status" OR entry_name STREQUAL "register")
        continue()
      endif()
      file(READ ${entry} binfmt_entry)
      # The ELF magic of a 32-bit little-endian file whose machine is 3 (i386), handed to a qemu
      # (Debian's entry names /usr/libexec/qemu-binfmt/i386-binfmt-P, others qemu-i386[-static]).
      if(binfmt_entry MATCHES "^enabled" AND binfmt_entry MATCHES "interpreter [^\n]*qemu"
         AND binfmt_entry MATCHES "magic 7f454c460101010000000000000000000[23]000300")
        set(HOST_BINFMT_QEMU "${entry_name}")
      endif()
    endforeach()
  endif()
endif()

# AddressSanitizer lays out its shadow memory for the 3 GB a 32-bit kernel gives a process; the
# emulator would hand out addresses up to 4 GB, which the sanitizer cannot shadow. 64 KiB less
# than 3 GB: the emulator hands out memory from the very top of its space once the space below
# fills (after minutes of a fuzzing run), and a block ending exactly at 3 GB, where a 32-bit
# kernel keeps its stack, fails the sanitizer's own check when it is freed (its shadow is asked
# for the address one past the block: "AddrIsInMem" in FlushUnneededASanShadowMemory). A program
# that only allocates and frees 1 to 24 MB blocks stops on it within 50 blocks under
# -R 0xc0000000, and runs 3000 under -R 0xbfff0000.
set(host_reserved_va 0xbfff0000)

if(HOST_RUN_RESULT STREQUAL "0")
  if(HOST_BINFMT_QEMU AND (GAUGE_SANITIZE OR GAUGE_FUZZ))
    # The emulator the kernel starts takes the limit from the environment, which every program
    # started from here passes on to the programs it starts.
    find_program(HOST_ENV env REQUIRED)
    set(HOST_EMULATOR "${HOST_ENV} QEMU_RESERVED_VA=${host_reserved_va}" CACHE STRING
        "runs 32-bit host programs" FORCE)
    message(STATUS "32-bit programs run under qemu-i386 through binfmt_misc (${HOST_BINFMT_QEMU}),"
                   " with QEMU_RESERVED_VA=${host_reserved_va}")
  else()
    set(HOST_EMULATOR "" CACHE STRING "runs 32-bit host programs" FORCE)
  endif()
else()
  find_program(QEMU_I386 qemu-i386 REQUIRED)
  if(GAUGE_SANITIZE OR GAUGE_FUZZ)
    set(HOST_EMULATOR "${QEMU_I386} -R ${host_reserved_va}" CACHE STRING
        "runs 32-bit host programs" FORCE)
  else()
    set(HOST_EMULATOR "${QEMU_I386}" CACHE STRING "runs 32-bit host programs" FORCE)
  endif()
  message(STATUS "32-bit programs run under ${HOST_EMULATOR}")
endif()
separate_arguments(host_emulator_command UNIX_COMMAND "${HOST_EMULATOR}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${host_emulator_command})
