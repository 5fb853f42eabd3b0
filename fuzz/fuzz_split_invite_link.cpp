// A split invite as a person pastes it or a launch link brings it: a bare
// token, an app link or an invite link. A token read from it is always one
// of ours, and the app link made from it reads back to the same token.
#include "fuzz_bytes.h"
#include "tl_split/split_sharing.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tl::split;

const QString kPrefix = QStringLiteral("atsplit_");
const QUrl kInviteBase(QStringLiteral("https://invites.example.test/app"));

void checkToken(const std::optional<QString> &token)
{
    if (!token)
        return;
    if (!isSplitClaimToken(*token, kPrefix))
        std::abort();
    if (claimTokenOfAppLink(appInviteLink(*token), kPrefix) != token)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(tl::fuzz::bytesOf(data, size));
    checkToken(claimTokenOfTyped(text, kInviteBase, kPrefix));
    const QUrl url(text, QUrl::TolerantMode);
    checkToken(claimTokenOfAppLink(url, kPrefix));
    checkToken(claimTokenOfInviteLink(url, kInviteBase, kPrefix));
    return 0;
}
