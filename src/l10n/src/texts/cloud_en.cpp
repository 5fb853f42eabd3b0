/*
 * Names CloudTexts and its list, which area_texts_en.inc then picks up.
 */
#include "tl_l10n/texts/cloud.h"

#define TL_AREA CloudTexts
#define TL_AREA_DEF "tl_l10n/texts/cloud.def"
#include "area_texts_en.inc"
