/* Section layout of a gauge module (.gau): code, the writable records, read-only data, the
   export table, resources and base relocations, nothing else.

   It replaces the toolchain's default layout for one reason: the default always writes an import
   section holding the terminating import descriptor, so even a DLL that calls nothing outside
   itself would carry an import directory. Here the import section is only there when something
   is imported, and then the link fails: a module calls nothing but the panel services it is
   handed at run time. Static constructors would never run (there is no C runtime to run them),
   so they fail the link as well. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .data BLOCK(__section_alignment__) : { *(.data) *(.data2) *(SORT(.data$*)) }
  .rdata BLOCK(__section_alignment__) : { *(.rdata) *(SORT(.rdata$*)) *(.rodata*) }
  .bss BLOCK(__section_alignment__) : { *(.bss) *(.bss.*) *(COMMON) }
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .idata BLOCK(__section_alignment__) : { *(.idata*) }
  ASSERT(SIZEOF(.idata) == 0, "a gauge module must import nothing")
  .ctors BLOCK(__section_alignment__) : { *(.ctors*) *(.ctor*) *(.CRT*) }
  ASSERT(SIZEOF(.ctors) == 0, "a gauge module must have no static constructors")
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4) { KEEP (*(.rsrc)) KEEP (*(.rsrc$*)) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.debug*) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) }
}
