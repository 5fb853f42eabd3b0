/*
 * Names HomeTexts and its list, which area_texts_en.inc then picks up.
 */
#include "tl_l10n/texts/home.h"

#define TL_AREA HomeTexts
#define TL_AREA_DEF "tl_l10n/texts/home.def"
#include "area_texts_en.inc"
