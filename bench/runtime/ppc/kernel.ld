/* The benchmark kernel as one flat image at its guest address. */
ENTRY(benchKernel)
SECTIONS
{
  . = 0x80010000;
  .text : { *(.text.entry) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame*) *(.gnu.attributes) }
}
