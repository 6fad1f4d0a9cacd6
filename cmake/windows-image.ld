/* lpk.exe's sections: .text and .rsrc (.bss stays empty, so ld drops it).
   Each section with contents takes whole 512-byte blocks of the file, so
   the code, read-only data and import table share .text (the loader makes
   the import address table writable while it binds it); .rsrc keeps its
   name, by which the linker finds the resource directory.
   Nothing in the image holds an absolute address, so ld makes no .reloc
   section; yet an image without a base relocation directory counts as
   fixed-base, whatever DYNAMIC_BASE says. So .text ends with one block
   that lists no address, and pe_relocation_directory.py points the
   directory at it after the link: ld fills that directory only from a
   section called .reloc, which would take a 512-byte block of its own.
   Should anything come to hold an absolute address, ld makes that .reloc
   section after .rsrc and fills the directory itself. */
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
    /* The base relocation block: the page it lies in, and its size, 8 bytes,
       the block's header alone. It must end .text: the script that points
       the directory at it finds it there. */
    . = ALIGN(4);
    LONG ((ABSOLUTE(.) - __image_base__) & ~0xFFF);
    LONG (8);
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
