/*
 * Names BankFeedTexts and its list for the shared English include.
 */
#include "tl_l10n/texts/bank_feed.h"

#define TL_AREA BankFeedTexts
#define TL_AREA_DEF "tl_l10n/texts/bank_feed.def"
#include "area_texts_en.inc"
