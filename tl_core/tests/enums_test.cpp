/*
 * Guards the tables that tie enumeration values to the numeric codes stored in the database and to
 * their text names. Typed tests run the same two checks over the listed enumerations: values read
 * back from their codes, and no code appears twice. The plain tests then pin what unknown or null
 * codes read as, and the exact text form.
 */
#include "tl_core/enums.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tl {
namespace {

// Positions are what switches and label tables index by; codes are what the
// database holds. Both must stay exactly as they are.
static_assert(static_cast<int>(FrequencyType::once) == 7);
// Position and code differ here, 7 against 8, so one must not be used in place of the other.
static_assert(code(FrequencyType::once) == 8);
static_assert(code(TransactionState::uncleared) == 0);
static_assert(code(InvestmentType::other) == 0);
static_assert(code(TransactionType::deposit) == 1);

// Empty on purpose: it only carries the type parameter into the typed tests.
template<class E> class CodedEnumTest : public ::testing::Test {
};

using AllCoded = ::testing::Types<TransactionType, TransactionState, FrequencyType, InvestmentType,
    InvestmentTransactionType, AccountType>;
// Only the enumerations listed above are checked, so a new coded one has to be added there to be
// covered.
TYPED_TEST_SUITE(CodedEnumTest, AllCoded);

TYPED_TEST(CodedEnumTest, EveryValueReadsBackFromItsCode)
{
    using E = TypeParam;
    const auto &values = CodedEnum<E>::values;
    for (std::size_t position = 0; position < values.size(); ++position) {
        // Treats the table position as the enumerator's own number. This holds only while the
        // enumeration counts up from 0 without gaps and the table follows the same order;
        // inserting a value in just one of them fails here.
        const E value = static_cast<E>(position);
        EXPECT_EQ(values[position].value, value) << "table out of declaration order at " << position;
        EXPECT_EQ(fromCodeOrNull<E>(code(value)), value) << valueName(value);
        // fromCode needs a value to fall back on. The compile-time test keeps the call from being
        // built for an enumeration that has none.
        if constexpr (CodedEnumerationWithFallback<E>) {
            EXPECT_EQ(fromCode<E>(code(value)), value) << valueName(value);
        }
    }
}

TYPED_TEST(CodedEnumTest, CodesAreUnique)
{
    const auto &values = CodedEnum<TypeParam>::values;
    // Compares each pair once. With a shared code, one of the two values could not be read back.
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t j = i + 1; j < values.size(); ++j)
            EXPECT_NE(values[i].code, values[j].code) << values[i].name << " " << values[j].name;
}

TEST(CodedEnum, UnknownCodesReadAsTheDefault)
{
    EXPECT_EQ(fromCode<TransactionType>(0), TransactionType::withdrawal);
    // Codes just past either end, and negative ones, read as withdrawal instead of failing.
    EXPECT_EQ(fromCode<TransactionType>(4), TransactionType::withdrawal);
    EXPECT_EQ(fromCode<TransactionType>(-1), TransactionType::withdrawal);
    EXPECT_EQ(fromCode<TransactionType>(1), TransactionType::deposit);

    EXPECT_EQ(fromCode<TransactionState>(0), TransactionState::uncleared);
    EXPECT_EQ(fromCode<TransactionState>(9), TransactionState::uncleared);
    EXPECT_EQ(fromCode<TransactionState>(3), TransactionState::imported);

    EXPECT_EQ(fromCode<FrequencyType>(8), FrequencyType::once);
    EXPECT_EQ(fromCode<FrequencyType>(0), FrequencyType::oneMonth);
    // 14 is still a known code and 15 is not, so these two lines mark the upper edge of the table.
    EXPECT_EQ(fromCode<FrequencyType>(15), FrequencyType::oneMonth);
    EXPECT_EQ(fromCode<FrequencyType>(14), FrequencyType::threeWeeks);

    // The fallback here is other, whose own code is 0, while 12 still reads as a real type.
    EXPECT_EQ(fromCode<InvestmentType>(13), InvestmentType::other);
    EXPECT_EQ(fromCode<InvestmentType>(12), InvestmentType::internationalBond);
    EXPECT_EQ(fromCode<InvestmentTransactionType>(0), InvestmentTransactionType::buy);
    EXPECT_EQ(fromCode<InvestmentTransactionType>(11), InvestmentTransactionType::buy);
    EXPECT_EQ(
        fromCode<InvestmentTransactionType>(10), InvestmentTransactionType::reinvestLongTermCapitalGain);
}

TEST(CodedEnum, AccountTypeReadsAsNoTypeForNullOrUnknown)
{
    // Null, 0 and 6 give no value at all rather than a default, so a caller can tell a missing
    // type from checking, which has code 1.
    EXPECT_EQ(fromCodeOrNull<AccountType>(std::nullopt), std::nullopt);
    EXPECT_EQ(fromCodeOrNull<AccountType>(0), std::nullopt);
    EXPECT_EQ(fromCodeOrNull<AccountType>(6), std::nullopt);
    EXPECT_EQ(fromCodeOrNull<AccountType>(5), AccountType::investment);
    EXPECT_EQ(fromCodeOrNull<AccountType>(1), AccountType::checking);
}

TEST(CodedEnum, TextFormIsEnumerationDotValue)
{
    // The text joins the type name and the enumerator name, so renaming either one changes it.
    EXPECT_EQ(toString(TransactionType::deposit), QStringLiteral("TransactionType.deposit"));
    EXPECT_EQ(toString(FrequencyType::twiceAMonth), QStringLiteral("FrequencyType.twiceAMonth"));
    EXPECT_EQ(toString(InvestmentTransactionType::reinvestShortTermCapitalGain),
        QStringLiteral("InvestmentTransactionType.reinvestShortTermCapitalGain"));
    EXPECT_EQ(toString(AccountType::cash), QStringLiteral("AccountType.cash"));
    EXPECT_EQ(toString(TransactionState::reconciled), QStringLiteral("TransactionState.reconciled"));
    EXPECT_EQ(toString(InvestmentType::realEstate), QStringLiteral("InvestmentType.realEstate"));
}

} // namespace
} // namespace tl
