/*
 * Hands LegacyTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/legacy.h"

#define TL_AREA LegacyTexts
#define TL_AREA_DEF "tl_l10n/texts/legacy.def"
#include "area_texts_en.inc"
