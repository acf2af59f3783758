/* Guest programs: code from link address 0x10000 (guest 0x8000000 at the
 * machine's load bias), as the game's. Link addresses 0x10040-0x1FFFF are
 * left free for code that must sit at an exact address (sections named
 * .at.0xADDRESS, placed by scripts/guest-cc); ordinary code starts at
 * 0x20000, data on the page after the code. */
ENTRY(_start)
SECTIONS
{
    . = 0x10000;
    .text.entry : { KEEP(*(.text.entry)) }
    . = 0x20000;
    .text : { *(.text .text.*) }
    . = ALIGN(0x1000);
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
