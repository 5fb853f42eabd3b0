/*
 * Calls every text in the lists of the thirteen areas with sample values and checks that the
 * result is not empty and has no braces left. The lists are included as code under one pair of
 * macros, with TL_AREA naming the class each belongs to, and all land in one vector that a helper
 * walks at the end. A new area needs its header and its own block here.
 */
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/about.h"
#include "tl_l10n/texts/account.h"
#include "tl_l10n/texts/bank_feed.h"
#include "tl_l10n/texts/cloud.h"
#include "tl_l10n/texts/home.h"
#include "tl_l10n/texts/keychain.h"
#include "tl_l10n/texts/legacy.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_l10n/texts/reminders.h"
#include "tl_l10n/texts/reports.h"
#include "tl_l10n/texts/splits.h"
#include "tl_l10n/texts/two_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tl {
namespace {

const AppLocalizationsEn englishTable;

// Hides the area class and the parameter list behind one call type, so members of all areas share
// a vector.
struct AreaMember {
    const char *key;
    std::function<QString(qint64, const QString &)> call;
};

// Calls a member with every parameter set from one sample count and one
// sample text, whatever its parameter list.
template<typename Area, typename... Params>
QString callAreaMember(QString (Area::*member)(Params...) const, qint64 count, const QString &text)
{
    // Unused when a member has no parameters, as the pack then expands to nothing.
    [[maybe_unused]] auto pick = [&]<typename P>() -> decltype(auto) {
        if constexpr (std::is_same_v<P, qint64>)
            return count;
        else
            return (text);
    };
    // Builds a temporary area over the shared table for each call; the text is returned by value
    // and outlives it.
    return (Area(englishTable).*member)(pick.template operator()<Params>()...);
}

void expectEveryMemberBuilds(const std::vector<AreaMember> &members)
{
    // An empty vector would pass the loops unchecked.
    ASSERT_FALSE(members.empty());
    for (const AreaMember &m : members) {
        for (const qint64 count : {0, 1, 2, -3}) {
            // No sample may contain a brace, or the check below would blame the template.
            for (const QString &choice : {QStringLiteral("yes"), QString(), QStringLiteral("posted")}) {
                const QString out = m.call(count, choice);
                EXPECT_FALSE(out.contains(u'{') || out.contains(u'}')) << m.key << ": " << out.toStdString();
                EXPECT_FALSE(out.isEmpty()) << m.key;
            }
        }
    }
}

TEST(AreaTexts, EveryTextBuildsWithoutLeftoverPlaceholders)
{
    std::vector<AreaMember> members;
// TL_AREA is expanded where an entry is used, not here, so the same macro names a different class
// for each list.
#define TL_TEXT(key, text)                                                                                   \
    members.push_back({#key, [](qint64 n, const QString &t) { return callAreaMember(&TL_AREA::key, n, t); }});
#define TL_MESSAGE(key, types, text) TL_TEXT(key, text)

    // Each area: its class, then its list.
#define TL_AREA AboutTexts
#include "tl_l10n/texts/about.def"
#undef TL_AREA
// TL_AREA must be undefined before this, since a macro cannot be redefined with another value.
#define TL_AREA BankFeedTexts
#include "tl_l10n/texts/bank_feed.def"
#undef TL_AREA
#define TL_AREA AccountTexts
#include "tl_l10n/texts/account.def"
#undef TL_AREA
#define TL_AREA RemindersTexts
#include "tl_l10n/texts/reminders.def"
#undef TL_AREA
#define TL_AREA TwoStepTexts
#include "tl_l10n/texts/two_step.def"
#undef TL_AREA
#define TL_AREA HomeTexts
#include "tl_l10n/texts/home.def"
#undef TL_AREA
#define TL_AREA KeychainTexts
#include "tl_l10n/texts/keychain.def"
#undef TL_AREA
#define TL_AREA LegacyTexts
#include "tl_l10n/texts/legacy.def"
#undef TL_AREA
#define TL_AREA MileageTexts
#include "tl_l10n/texts/mileage.def"
#undef TL_AREA
#define TL_AREA PortfolioTexts
#include "tl_l10n/texts/portfolio.def"
#undef TL_AREA
#define TL_AREA ReportsTexts
#include "tl_l10n/texts/reports.def"
#undef TL_AREA
#define TL_AREA SplitsTexts
#include "tl_l10n/texts/splits.def"
#undef TL_AREA
#define TL_AREA CloudTexts
#include "tl_l10n/texts/cloud.def"
#undef TL_AREA

#undef TL_TEXT
#undef TL_MESSAGE
    // Runs only after all lists are in, with 12 calls per member.
    expectEveryMemberBuilds(members);
}

} // namespace
} // namespace tl
