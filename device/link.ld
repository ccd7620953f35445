/* SPDX-License-Identifier: MIT */
/* Code from address 0, data in the first 64 KiB of SRAM: what both boards have. */
MEMORY {
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    ram (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
ENTRY(reset)
SECTIONS {
    .text : {
        KEEP(*(.vectors))
        KEEP(*(.vectors.irq))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > flash
    .data : {
        data_start = .;
        *(.data*)
        . = ALIGN(4);
        data_end = .;
    } > ram AT > flash
    data_load = LOADADDR(.data);
    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        bss_end = .;
    } > ram
    stack_top = ORIGIN(ram) + LENGTH(ram);
    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
