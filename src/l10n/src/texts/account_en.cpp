/*
 * Hands AccountTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/account.h"

#define TL_AREA AccountTexts
#define TL_AREA_DEF "tl_l10n/texts/account.def"
#include "area_texts_en.inc"
