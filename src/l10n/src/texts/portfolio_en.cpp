/*
 * Names PortfolioTexts and its list for the shared English include.
 */
#include "tl_l10n/texts/portfolio.h"

#define TL_AREA PortfolioTexts
#define TL_AREA_DEF "tl_l10n/texts/portfolio.def"
#include "area_texts_en.inc"
