/* The type names of the module's run-time type information, gathered after
   its other read-only data instead of beside each object's tables and
   texts. A start reads few of them (a dynamic_cast of a class of ours,
   an exception matched), so they no longer bring the pages around the
   texts it does read into memory. */
SECTIONS {
  .rodata.typenames : { *(.rodata._ZTS*) }
} INSERT AFTER .rodata;

/* The data of the compiled-in resources, ahead of the other read-only data:
   the icons a start draws first, beside the tables the loader reads anyway,
   then the ones a start does not read (the print fonts above all), so the
   texts after them are not mapped in with the pages around a resource. */
SECTIONS {
  .rodata.resources : {
    *qrc_tl_icon_assets.cpp.o(.rodata._ZL16qt_resource_data)
    *(.rodata._ZL16qt_resource_data)
  }
} INSERT BEFORE .rodata;

/* The static initialisers, which run once while the module loads, between
   two marks: the module gives their pages back once it has booted
   (loader_tables.cpp). */
SECTIONS {
  .text.startup : {
    PROVIDE_HIDDEN(tl_startup_code_begin = .);
    *(.text.startup .text.startup.*)
    PROVIDE_HIDDEN(tl_startup_code_end = .);
  }
} INSERT AFTER .text.unlikely;
