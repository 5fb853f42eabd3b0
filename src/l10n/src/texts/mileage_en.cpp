/*
 * Names MileageTexts and its list for the shared English include.
 */
#include "tl_l10n/texts/mileage.h"

#define TL_AREA MileageTexts
#define TL_AREA_DEF "tl_l10n/texts/mileage.def"
#include "area_texts_en.inc"
