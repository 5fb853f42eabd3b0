// The older product's quote source names and this system's provider ids.

#include "tl_models/legacy_import/data_sources.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// The lookup trims the ends and ignores case, but it leaves inner spacing alone, so a doubled
// space in the middle is no match.
TEST(DataSources, SourceNamesBecomeProviderIdsAndOthersStayAsTheyAre)
{
    const struct {
        QString stored;
        std::optional<QString> provider;
    } cases[] = {
        {u"Yahoo Finance"_s, u"yahoo"_s},
        {u"  alpha VANTAGE "_s, u"alphavantage"_s},
        {u"FinnHub"_s, u"finnhub"_s},
        {u"yahoo"_s, std::nullopt},
        {u"Yahoo  Finance"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(providerIdOfSourceName(c.stored), c.provider) << c.stored.toStdString();
        // Where the lookup gives nullopt, the second function hands the stored text back
        // unchanged, so a name that is already a provider id stays valid.
        EXPECT_EQ(quoteProviderForVintraSource(c.stored), c.provider.value_or(c.stored))
            << c.stored.toStdString();
    }
}

} // namespace
} // namespace tl
