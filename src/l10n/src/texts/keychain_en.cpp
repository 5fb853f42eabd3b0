/*
 * Hands KeychainTexts and its list to the shared English include.
 */
#include "tl_l10n/texts/keychain.h"

#define TL_AREA KeychainTexts
#define TL_AREA_DEF "tl_l10n/texts/keychain.def"
#include "area_texts_en.inc"
