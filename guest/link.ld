/* Guest programs: code from link address 0x10000 (guest 0x8000000 at the
 * machine's load bias), as the game's. Code and data can sit at exact link
 * addresses anywhere in the game's range (sections named .at.0xADDRESS):
 * scripts/guest-cc writes an output section for each in place of the two
 * marker lines, in ascending order. Ordinary code follows the highest fixed
 * code (at 0x20000 at the earliest), ordinary data the highest fixed data,
 * each on a page of its own. */
ENTRY(_start)
SECTIONS
{
    . = 0x10000;
    .text.entry : { KEEP(*(.text.entry)) }
    /* @FIXED_CODE@ */
    . = MAX(., 0x20000);
    .text ALIGN(16) : { *(.text .text.*) }
    . = ALIGN(0x1000);
    /* @FIXED_DATA@ */
    . = ALIGN(0x1000);
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
