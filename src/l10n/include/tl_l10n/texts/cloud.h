#pragma once

#include "tl_l10n/area_texts.h"

namespace tl {

// The Cloud & Sync page's texts.
class CloudTexts final : public AreaTexts {
public:
    using AreaTexts::AreaTexts;

#define TL_TEXT(key, text) [[nodiscard]] QString key() const;
#define TL_MESSAGE(key, types, text) [[nodiscard]] QString key types const;
#include "tl_l10n/texts/cloud.def"
#undef TL_TEXT
#undef TL_MESSAGE
};

} // namespace tl
