#pragma once

#include "tl_state/prefs/formats.h"

#include <QString>

namespace tl::ui {

// Whether this build offers two-step sign-in: the row, the bank-link card
// and the page's Turn on and Remove. Off in the shipped build; the page is
// built and tested all the same.
inline constexpr bool kTwoStepOffered = false;

// What the two-step screens take beyond the identity.
struct TwoStepParts {
    bool offered = kTwoStepOffered;
    AtelioDateFormat dates {};
    // A build against a local development backend, which cannot cancel a
    // reset: the banner names the support site instead.
    bool resetCancelIsDevLoopback = false;
    QString supportAddress = {};
};

} // namespace tl::ui
