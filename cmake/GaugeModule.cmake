# gauge_module(NAME <Module> BASE <address> SOURCES <files...>)
#
# In the target build: <Module>.gau in DIST_DIR, a freestanding 32-bit Windows DLL with the
# module's .def (exports by ordinal) and .rc (bitmaps and version resource), no C runtime and no
# imports, linked for its preferred base address BASE (each module its own; the choice is
# explained in docs/architecture.md). Without it the linker would derive a base from the output
# file's path, and the file's bytes would depend on the folder it was built in. In the host build: <Module>.so in <build>/modules, the same sources as a shared object
# that the bench opens with dlopen, its bitmaps read from the module's res/ folder.
#
# Both builds generate code for the i586 (Pentium) with x87 arithmetic; the assembler is held to
# the same set, so that its alignment padding holds no multi-byte nop of later processors.
set(GAUGE_MODULE_FLAGS -O2 -march=i586 -mfpmath=387 -Wa,-march=i586 -fno-exceptions -fno-rtti)
# The section layout of the .gau files: no import directory at all (see the script).
set(GAUGE_MODULE_LINKER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gauge-module.ld")

function(gauge_module)
  cmake_parse_arguments(GM "" "NAME;BASE" "SOURCES" ${ARGN})
  if(WIN32)
    if(NOT GM_BASE MATCHES "^0x[0-9A-Fa-f]+0000$")
      message(FATAL_ERROR "gauge_module(${GM_NAME}): BASE must be a 64 KiB aligned address "
                          "(0x....0000), got '${GM_BASE}'")
    endif()
    get_property(bases GLOBAL PROPERTY GAUGE_MODULE_BASES)
    if(GM_BASE IN_LIST bases)
      message(FATAL_ERROR "gauge_module(${GM_NAME}): base ${GM_BASE} is another module's")
    endif()
    set_property(GLOBAL APPEND PROPERTY GAUGE_MODULE_BASES ${GM_BASE})
    add_library(${GM_NAME} SHARED ${GM_SOURCES} ${GM_NAME}.def ${GM_NAME}.rc)
    # The resource compiler's dependency scan does not see the bitmaps the .rc names: rebuild
    # the module when any of them changes.
    file(GLOB gm_bitmaps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/*.bmp)
    set_source_files_properties(${GM_NAME}.rc PROPERTIES OBJECT_DEPENDS "${gm_bitmaps}")
    target_include_directories(${GM_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${GM_NAME} PRIVATE ${GAUGE_MODULE_FLAGS} -ffreestanding
                           -fno-asynchronous-unwind-tables -fno-stack-protector)
    target_link_options(${GM_NAME} PRIVATE -nostdlib -Wl,-e,_panel_module_entry@12
                        -Wl,--no-insert-timestamp -Wl,--image-base,${GM_BASE}
                        -Wl,--dynamicbase -s
                        "-Wl,-T,${GAUGE_MODULE_LINKER_SCRIPT}")
    target_link_libraries(${GM_NAME} PRIVATE gcc)
    set_target_properties(${GM_NAME} PROPERTIES PREFIX "" SUFFIX ".gau"
                          LINK_DEPENDS "${GAUGE_MODULE_LINKER_SCRIPT}"
                          RUNTIME_OUTPUT_DIRECTORY "${DIST_DIR}")
    set_property(GLOBAL APPEND PROPERTY GAUGE_TARGET_MODULES ${GM_NAME})
  else()
    add_library(${GM_NAME}_host MODULE ${GM_SOURCES})
    target_include_directories(${GM_NAME}_host PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${GM_NAME}_host PRIVATE ${GAUGE_MODULE_FLAGS} -fvisibility=hidden)
    set_target_properties(${GM_NAME}_host PROPERTIES PREFIX "" OUTPUT_NAME ${GM_NAME} SUFFIX ".so"
                          LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/modules")
    set_property(GLOBAL APPEND PROPERTY GAUGE_HOST_MODULES ${GM_NAME}_host)
  endif()
endfunction()
