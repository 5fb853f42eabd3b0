/*
 * Hands AboutTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/about.h"

#define TL_AREA AboutTexts
#define TL_AREA_DEF "tl_l10n/texts/about.def"
#include "area_texts_en.inc"
