/*
 * Pins the English wording, from the raw template formatter up to the table an object finds
 * through its parents. The first test includes the message list as code and calls each member with
 * sample values, so a new entry is covered without an edit here. The wording tests fill arrays of
 * Case instead, with a call on the one shared table on the left and the text expected on the
 * right. The rest check Message rendering, broken templates, refused locales and the lookup of a
 * table. The shared table is const, so the tests do not depend on their order.
 */
#include "tl_l10n/app_localizations.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/import_summary_label.h"
#include "tl_l10n/l10n_context.h"

#include "message_format.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

const AppLocalizationsEn en;

// Calls a member with every parameter set from one sample count and one
// sample text, whatever its parameter list.
template<typename... Params>
QString callWith(QString (AppLocalizations::*member)(Params...) const, qint64 count, const QString &text)
{
    // Picks by the exact declared type: a qint64 parameter gets the count, any other the text. The
    // parentheses in return (text) make decltype(auto) yield a reference, not a copy. A member
    // without parameters leaves the lambda uncalled, hence maybe_unused.
    [[maybe_unused]] auto pick = [&]<typename P>() -> decltype(auto) {
        if constexpr (std::is_same_v<P, qint64>)
            return count;
        else
            return (text);
    };
    // Expands to one pick per parameter, in order: a member taking (const QString &, qint64) is
    // called with (text, count). The word template is needed for the < after operator() to open a
    // template argument list.
    return (en.*member)(pick.template operator()<Params>()...);
}

TEST(AppLocalizationsEn, EveryMessageBuildsWithoutLeftoverPlaceholders)
{
    // Members differ in signature, so each is wrapped in one common call type to fit a single
    // vector; the key is kept to name the culprit in a failure.
    struct Member {
        const char *key;
        std::function<QString(qint64, const QString &)> call;
    };
    std::vector<Member> members;
// Turns each list entry into a push_back: #key gives the name, &AppLocalizations::key the member
// whose parameter types callWith deduces. The text argument is dropped, as the wording comes from
// calling the member.
#define TL_TEXT(key, text)                                                                                   \
    members.push_back(                                                                                       \
        {#key, [](qint64 n, const QString &t) { return callWith(&AppLocalizations::key, n, t); }});
// The types can be dropped too, since the member pointer already carries them.
#define TL_MESSAGE(key, types, text) TL_TEXT(key, text)
#include "tl_l10n/messages.def"
#undef TL_TEXT
#undef TL_MESSAGE

    // An empty list would let the loops below pass without checking anything, so the test stops
    // here.
    ASSERT_GT(members.size(), 200u); // the list was included
    for (const Member &m : members) {
        // Covers zero, one, a plain plural and a negative count; with the five texts that makes 20
        // calls per member.
        for (const qint64 count : {0, 1, 2, -3}) {
            for (const QString &choice : {QStringLiteral("yes"), QString(), QStringLiteral("posted"),
                     QStringLiteral("transfer"), QStringLiteral("achieved")}) {
                const QString out = m.call(count, choice);
                // None of the sample texts holds a brace, so a brace in the result can only come
                // from the template. Keep it so when adding samples.
                EXPECT_FALSE(out.contains(u'{') || out.contains(u'}')) << m.key << ": " << out.toStdString();
                EXPECT_FALSE(out.isEmpty()) << m.key;
            }
        }
    }
}

// Both texts are built while the array is filled, so a call that throws ends its test before the
// first comparison.
struct Case {
    QString got;
    QString want;
};

TEST(AppLocalizationsEn, PluralRule)
{
    // Arguments need not follow the order of the sentence: registerSelectionNothingDoneSome(1, 4,
    // ...) writes the 4 first, with "transactions", and the 1 second, with "was left as it is". A
    // zero form is a matter of each message: accountsCount(0) has none, banksDeleteUnusedResult(0)
    // has a sentence of its own.
    const Case cases[] = {
        // No zero form: 0 takes the other form.
        {en.accountsCount(0), u"0 accounts"_s},
        {en.accountsCount(1), u"1 account"_s},
        {en.accountsCount(2), u"2 accounts"_s},
        // Negative counts take the other form with a minus sign; no grouping.
        {en.accountsCount(-1), u"-1 accounts"_s},
        {en.accountsCount(1234567), u"1234567 accounts"_s},
        {en.banksDeleteUnusedResult(0), u"No unused banks."_s},
        {en.banksDeleteUnusedResult(1), u"Deleted 1 unused bank."_s},
        {en.banksDeleteUnusedResult(12), u"Deleted 12 unused banks."_s},
        // A choice that ends the sentence, with an empty zero form.
        {en.settingsRatesUpdated(3, 4, u"1 May"_s, 0), u"Updated 3 of 4 rate(s) as of 1 May."_s},
        {en.settingsRatesUpdated(3, 4, u"1 May"_s, 1),
            u"Updated 3 of 4 rate(s) as of 1 May. Kept 1 rate you entered by hand."_s},
        {en.categoriesMergeResult(u"A"_s, u"B"_s, 0), u"Merged A into B. No replacements were made."_s},
        {en.categoriesMergeResult(u"A"_s, u"B"_s, 7), u"Merged A into B. 7 replacements were made."_s},
        // The noun follows the second count; the third value is written.
        {en.payeesTidyGroupLine(1, 1234, u"1,234"_s), u"1 payee \u00B7 1,234 transactions"_s},
        {en.payeesTidyGroupLine(3, 1, u"1"_s), u"3 payees \u00B7 1 transaction"_s},
        {en.payeesTidyGroupLineLarge(2, 1, u"1"_s),
            u"2 payees \u00B7 1 transaction \u00B7 large merge: check it"_s},
        // Two choices in one sentence, keyed on different values.
        {en.registerSelectionChangedSome(1, 2, u"locked"_s),
            u"1 transaction changed; 2 were left as they are: locked."_s},
        {en.registerSelectionNothingDoneSome(1, 4, u"r"_s),
            u"Nothing was changed. 4 transactions already were as asked, and 1 was left as it is: r."_s},
    };
    // EXPECT_EQ goes on after a mismatch, so one run shows every wrong text.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(AppLocalizationsEn, ChoicesTakeTheOtherFormForUnlistedValues)
{
    // Choices match exactly, by case and by space: "Amount" falls to the form naming both amount
    // and account, and "yes " with its trailing space loses "In use". A flag also decides whether
    // a value appears at all, so "no" drops the "1 May" passed beside it. In the nested cases
    // "yes" before the last count turns 1 into "at least 1 transaction", while "no" leaves a plain
    // 5 and a count of 0 reads "no transactions" even after "yes".
    const Case cases[] = {
        {en.goalsProgressLine(40, u"achieved"_s, u"yes"_s, u"1 May"_s),
            u"40% \u00B7 Achieved \u00B7 by 1 May"_s},
        {en.goalsProgressLine(40, u"missed"_s, u"no"_s, u"1 May"_s), u"40% \u00B7 Behind schedule"_s},
        {en.goalsProgressLine(40, QString(), QString(), u"1 May"_s), u"40%"_s},
        {en.scheduleEnterQuestion(u"account"_s),
            u"You changed the account. Use it for the rest of this schedule?"_s},
        {en.scheduleEnterQuestion(u"Amount"_s),
            u"You changed the amount and the account. Use them for the rest of this schedule?"_s},
        {en.settingsRatesRowSubtitle(u"EUR"_s, u"manual"_s, u"yes"_s),
            u"EUR  \u00B7  Entered by hand  \u00B7  In use"_s},
        {en.settingsRatesRowSubtitle(u"EUR"_s, u""_s, u"yes "_s), u"EUR  \u00B7  Downloaded"_s},
        // Choices nested in the forms of a plural.
        {en.doctorScheduleMisimported(u"Rent"_s, u"a payment"_s, u"monthly"_s, u"a transfer"_s, u"weekly"_s,
             u"yes"_s, u"Savings"_s, u"yes"_s, 1, u"yes"_s, 0),
            u"\u201CRent\u201D was imported by Atelio 1.0.0 or 1.0.1 and is now a payment that repeats "
            u"monthly, but "
            u"your Vintra file has it as a transfer to Savings that repeats weekly, with 1 payment left. "
            u"Since the "
            u"import it has posted no transactions that Atelio can find. Nothing was changed: open the "
            u"scheduled "
            u"transaction to correct it."_s},
        {en.doctorScheduleMisimportedOther(u"Rent"_s, u"count"_s, u"Savings"_s, 3, u"yes"_s, 1),
            u"\u201CRent\u201D was imported by Atelio 1.0.0 or 1.0.1 without its 3 payments left, as your "
            u"Vintra "
            u"file has it. Since the import it has posted at least 1 transaction. Nothing was changed: open "
            u"the "
            u"scheduled transaction to correct it."_s},
        {en.doctorScheduleMisimportedOther(u"Rent"_s, u"both"_s, u"Savings"_s, 1, u"no"_s, 5),
            u"\u201CRent\u201D was imported by Atelio 1.0.0 or 1.0.1 without its transfer to Savings and its "
            u"1 "
            u"payment left, as your Vintra file has it. Since the import it has posted 5 transactions. "
            u"Nothing was "
            u"changed: open the scheduled transaction to correct it."_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(AppLocalizationsEn, TextsAreInsertedUnchangedAndTypographyIsExact)
{
    // Inserted values must not be scanned again: the first case passes braces and a percent sign
    // and expects them back untouched. The spaces count as well, as in the tooltip, where they
    // line up the four figures. The last case ties two members together, so rewording one means
    // rewording the other.
    const Case cases[] = {
        // A value that looks like a template is not read as one.
        {en.accountsNoMatch(u"{b, plural, other{x}} 50%"_s),
            u"No accounts match \"{b, plural, other{x}} 50%\"."_s},
        {en.registerResultLine(3, 10, u"5.00"_s), u"Showing 3 of 10   \u00B7   \u03A3 5.00"_s},
        {en.payeesTidyDoneBody(u"12"_s),
            u"12 transactions were updated. Undo it from Payees \u25B8 Tidy payees\u2026"_s},
        {en.payeesTidyLast(u"May"_s, u"9"_s, u"4"_s), u"Last tidy: May, 9 \u2192 4 payees."_s},
        {en.accountsRenameFormulas(1, u"Old"_s, u"New"_s),
            u"1 scheduled transaction uses \u201COld\u201D in a formula. It now says \u201CNew\u201D."_s},
        {en.onboardingTourStepTitle(2, 5, u"Accounts"_s), u"2 of 5 \u2014 Accounts"_s},
        {en.registerSummaryTooltip(u"1"_s, u"2"_s, u"3"_s, u"4"_s),
            u"Reconciled  1\nCleared       2\nUncleared    3\nImported      4"_s},
        {en.settingsRatesDirection(u"EUR"_s, u"CHF"_s), u"1 EUR = \u2026 CHF"_s},
        {en.dashNetWorth(), u"Net worth"_s},
        {en.registerTransferTo(u"X"_s), en.dashTransferTo(u"X"_s)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(AppLocalizationsRender, AMessageReadsAsItsMemberAndAMisfitAsTheGeneralSentence)
{
    // The expected side calls the members themselves, so this checks that render agrees with them
    // and not how they are worded. A misfit gives the general sentence instead of throwing:
    // storeBankInUse takes one count, and no value, the text "2" or a nested message all end in
    // failureReasonUnknown.
    const Case cases[] = {
        {en.render(msg::storeRowMissing()), en.storeRowMissing()},
        {en.render(msg::storeBankInUse(2)), en.storeBankInUse(2)},
        {en.render(msg::registerResultLine(3, 10, u"5.00"_s)), en.registerResultLine(3, 10, u"5.00"_s)},
        {en.render(msg::accountsRenameFormulas(1, u"Old"_s, u"New"_s)),
            en.accountsRenameFormulas(1, u"Old"_s, u"New"_s)},
        // Values that do not fit the member: too few, too many, of the other kind.
        {en.render(Message(MessageId::storeBankInUse)), en.failureReasonUnknown()},
        {en.render(Message(MessageId::storeRowMissing, {MessageArg(qint64(1))})), en.failureReasonUnknown()},
        {en.render(Message(MessageId::storeBankInUse, {MessageArg(u"2"_s)})), en.failureReasonUnknown()},
        {en.render(Message(MessageId::storeBankInUse, {MessageArg(NestedMessage(msg::storeRowMissing()))})),
            en.failureReasonUnknown()},
        // A sentence inside a sentence is worded by the same table, at any depth.
        {en.render(msg::documentCouldNotOpen(msg::storeBankInUse(2))),
            en.documentCouldNotOpen(en.storeBankInUse(2))},
        {en.render(msg::documentCouldNotSaveCopy(msg::documentCouldNotOpen(msg::storeRowMissing()))),
            en.documentCouldNotSaveCopy(en.documentCouldNotOpen(en.storeRowMissing()))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(messageKey(MessageId::storeRowMissing), "storeRowMissing");
    // Two messages built apart are equal when their contents are, down to the nested one.
    EXPECT_EQ(msg::documentCouldNotOpen(msg::storeBankInUse(2)), msg::documentCouldNotOpen(msg::storeBankInUse(2)));
    // The outer messages match here and only the inner count differs, 2 against 3, so equality
    // must look inside.
    EXPECT_NE(msg::documentCouldNotOpen(msg::storeBankInUse(2)), msg::documentCouldNotOpen(msg::storeBankInUse(3)));
}

TEST(MessageFormat, MalformedTemplatesAreProgrammingErrors)
{
    using l10n_detail::formatMessage;
    // Each pattern is given a single count, which goes by the name a; that is why {b} has no value
    // and select on a does not fit.
    const char16_t *bad[] = {
        u"{a, plural, 1{one}}", // no other form
        u"{b}", // names a value it was not given
        u"{a, select, other{x}}", // select on a count
        u"{a, gender, other{x}}", // unknown kind
        u"stray }", // unbalanced
        u"{a, plural, other{x}", // unterminated
        u"{A}", // not a value name
    };
    for (const char16_t *pattern : bad)
        EXPECT_THROW((void)formatMessage(pattern, {qint64(1)}), std::logic_error)
            << QString::fromUtf16(pattern).toStdString();
    // The well-formed counterpart: 0 matches its listed form, so the other form, with its # and
    // nested {a}, adds nothing to the result.
    EXPECT_EQ(formatMessage(u"{a, plural, 0{none} other{# {a}}}", {qint64(0)}), u"none"_s);
}

TEST(AppLocalizations, EnglishOfEveryRegionIsTheOnlyTable)
{
    // The language alone decides; the region plays no part.
    for (const char *name : {"en", "en_GB", "en_US", "en_AU", "en_IN"})
        EXPECT_TRUE(isSupportedLocale(QLocale(QString::fromLatin1(name)))) << name;
    // Includes "C", the locale Qt uses when none is set up, which does not count as English.
    for (const char *name : {"de_CH", "fr_FR", "he_IL", "C"})
        EXPECT_FALSE(isSupportedLocale(QLocale(QString::fromLatin1(name)))) << name;

    // A region not listed above still gets the table, whose name carries no region.
    EXPECT_EQ(lookupAppLocalizations(QLocale(u"en_NZ"_s))->localeName(), u"en"_s);
    // Written as try and catch because the message is checked too: it must name the refused
    // locale.
    try {
        (void)lookupAppLocalizations(QLocale(u"de_DE"_s));
        // Reached only when the lookup did not throw.
        FAIL() << "expected a refusal";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("de_DE"), std::string::npos);
    }
}

TEST(L10nContext, FindsTheNearestScopeAndFallsBackToOneEnglishTable)
{
    // Kept by reference, as the checks below compare addresses: repeated calls must give the same
    // object, not an equal one.
    const AppLocalizations &fallback = l10n(nullptr);
    EXPECT_EQ(&l10n(nullptr), &fallback);
    EXPECT_EQ(fallback.localeName(), u"en"_s);

    QObject root;
    // Declared after root, so it is destroyed first and leaves its parent; the other way round
    // root would delete an object on the stack.
    QObject child(&root);
    EXPECT_EQ(&l10n(&child), &fallback);

    // Added after the child has already been looked up once, so the next lookup must find the new
    // scope and not a remembered fallback.
    auto *scope = new L10nScope(std::make_unique<AppLocalizationsEn>(), &root);
    EXPECT_EQ(&l10n(&child), &scope->table());
    EXPECT_EQ(&l10n(&root), &scope->table());
    // Without this, the two checks above would also hold if the scope handed out the fallback
    // table.
    EXPECT_NE(&scope->table(), &fallback);
}

TEST(ImportSummaryLabel, SplitsAtCapitalsAndCapitalisesTheFirstLetter)
{
    // Each capital from A to Z becomes a space and its small letter, and only then is the first
    // character capitalised. So "splitABTest" gives "Split a b test", while "Accounts" turns into
    // " accounts", whose first character is a space that has no capital.
    const struct {
        const char16_t *key;
        const char16_t *label;
    } cases[] = {
        {u"favoriteReports", u"Favorite reports"}, {u"importRules", u"Import rules"},
        {u"receipts", u"Receipts"}, {u"", u""}, {u"Accounts", u" accounts"}, // the leading space stays first
        {u"splitABTest", u"Split a b test"},
        {u"\u00E9tatsÜber2x", u"\u00C9tats\u00DCber2x"}, // only A to Z start words
    };
    for (const auto &c : cases)
        EXPECT_EQ(importSummaryLabel(QStringView(c.key)), QString::fromUtf16(c.label));
}

} // namespace
} // namespace tl
