/*
 * Hands RemindersTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/reminders.h"

#define TL_AREA RemindersTexts
#define TL_AREA_DEF "tl_l10n/texts/reminders.def"
#include "area_texts_en.inc"
