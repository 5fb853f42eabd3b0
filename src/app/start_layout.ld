/* The type names of the module's run-time type information, gathered after
   its other read-only data instead of beside each object's tables and
   texts. A start reads few of them (a dynamic_cast of a class of ours,
   an exception matched), so they no longer bring the pages around the
   texts it does read into memory. */
SECTIONS {
  .rodata.typenames : { *(.rodata._ZTS*) }
} INSERT AFTER .rodata;
