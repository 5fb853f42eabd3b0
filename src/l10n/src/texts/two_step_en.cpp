/*
 * Hands TwoStepTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/two_step.h"

#define TL_AREA TwoStepTexts
#define TL_AREA_DEF "tl_l10n/texts/two_step.def"
#include "area_texts_en.inc"
