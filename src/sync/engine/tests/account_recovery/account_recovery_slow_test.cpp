// The recovery code under the real Argon2id profile (512 MiB, four passes
// for each of the three escrows): enrolled on one device, restored on
// another, and a wrong code refused before any derivation.

#include "recovery_world.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::recovery_test;

namespace {

class AccountRecoverySlowTest : public RecoveryWorld { };

TEST_F(AccountRecoverySlowTest, TheRealProfileEnrolsAndRestoresOnWorkers)
{
    foundOnA();
    AccountEscrowService onA(two->a().escrow(), two->clock());
    AccountEscrowService onB(two->b().escrow(), two->clock());
    const EscrowEnrolmentRequest request = requestOf(two->a());
    const std::optional<SecretBytes> code
        = test_support::await(onA.ensureRecoveryCodeEnrolled(request), std::chrono::seconds(240));
    ASSERT_TRUE(code);

    const AccountPrivkeyRecoveryResult wrong = test_support::await(onB.restoreAccountPrivkeyViaRecoveryCode(
        cloud::encodeRecoveryCode(randomKey().bytes()), two->b().accountKeys(), uid));
    ASSERT_TRUE(std::holds_alternative<AccountPrivkeyRecoveryQuarantined>(wrong));
    EXPECT_EQ(std::get<AccountPrivkeyRecoveryQuarantined>(wrong).refusal, RecoveryRefusal::wrongCode);

    const AccountPrivkeyRecoveryResult result = test_support::await(
        onB.restoreAccountPrivkeyViaRecoveryCode(textOf(*code), two->b().accountKeys(), uid),
        std::chrono::seconds(240));
    ASSERT_TRUE(std::holds_alternative<AccountPrivkeyRecovered>(result));
    const auto &keys = std::get<AccountPrivkeyRecovered>(result);
    EXPECT_EQ(plain(keys.accountPrivkey), plain(request.accountSecret));
    EXPECT_EQ(plain(keys.anchorKey.value()), plain(anchorKey));
    EXPECT_EQ(plain(keys.cabinetKey.value()), plain(cabinetKey));
}

} // namespace
