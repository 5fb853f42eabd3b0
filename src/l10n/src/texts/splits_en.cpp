/*
 * Names SplitsTexts and its list for the shared English include.
 */
#include "tl_l10n/texts/splits.h"

#define TL_AREA SplitsTexts
#define TL_AREA_DEF "tl_l10n/texts/splits.def"
#include "area_texts_en.inc"
