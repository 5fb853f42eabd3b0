/*
 * Names ReportsTexts and its list, which area_texts_en.inc then picks up.
 */
#include "tl_l10n/texts/reports.h"

#define TL_AREA ReportsTexts
#define TL_AREA_DEF "tl_l10n/texts/reports.def"
#include "area_texts_en.inc"
