/* lpk.exe's sections: three, so that the headers fit one 512-byte block.
   The code, read-only data and import table share .text (the loader makes
   the import address table writable while it binds it); .bss holds the
   argument storage and takes no room in the file; .rsrc keeps its name,
   by which the linker finds the resource directory. There are no
   relocations: nothing in the image holds an absolute address. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))
    /* ld finds the import directory and the address table by these
       symbols when they are not in a section called .idata; it wants them
       as addresses relative to the image base. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The empty descriptor that ends the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.bss) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc)) KEEP (*(.rsrc$*))
  }
  /DISCARD/ : { *(.drectve) *(.note.GNU-stack) *(.pdata*) *(.xdata*) *(.eh_frame*) *(.debug*) }
}
