/*
 * Puts the user's split name into the state and, when there is sign-in and a configured cloud, the
 * claim and share services too, then passes invite links to the claim service. The constructor
 * works in stages and stops at the first missing part. The state's cells hold plain pointers into
 * Parts, so the destructor empties them first. Launch links take the same path as links handed to
 * captureFromUri.
 */
#include "split_sharing_parts.h"

#include "tl_cloud_rest/backend_functions.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_core/identity/auth_service.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_split_cloud/atelio_split_claim_service.h"
#include "tl_split_cloud/atelio_split_share_service.h"
#include "tl_split_cloud/rest_split_publish_backend.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_state/prefs/preference_store.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

namespace tl::app {

Q_LOGGING_CATEGORY(lcSplitLinks, "tl.split.links")

namespace {

// One string in a preference file of its own; empty means none.
class FileTextPreference final : public split::SplitTextPreference {
public:
    FileTextPreference(AppState &state, const QString &fileName, const QString &key)
        : m_file(state.supportFolder(), state.fileWriter(), fileName, key)
    {
    }
    QCoro::Task<QString> load() override
    {
        const std::optional<QString> stored = co_await m_file.load();
        co_return stored.value_or(QString());
    }
    QCoro::Task<void> save(QString text) override { co_await m_file.save(std::move(text)); }

private:
    PreferenceFile m_file;
};

} // namespace

// The order of members matters. The options come first because the preferences are built from
// them, and the services come last so that they are destroyed before the functions, backend and
// preference they refer to.
struct SplitSharingParts::Parts {
    Options o;
    FileTextPreference splitName;
    FileTextPreference pending;
    std::unique_ptr<cloud::BackendFunctions> functions;
    std::unique_ptr<split::RestSplitPublishBackend> backend;
    std::unique_ptr<split::AtelioSplitShareService> share;
    std::unique_ptr<split::AtelioSplitClaimService> claims;

    // The initializers read o, since options has been moved from by then.
    explicit Parts(Options options)
        : o(std::move(options))
        , splitName(o.state, QStringLiteral("split_name.json"), QStringLiteral("atelio_split.displayName"))
        , pending(
              o.state, QStringLiteral("split_claim.json"), QStringLiteral("atelio_split.pendingClaimToken"))
    {
    }

    void refuse()
    {
        // The log line leaves the link itself out.
        qCInfo(lcSplitLinks) << "refused a link that is no split invite";
        // Both an unset function and a null window are allowed.
        QWidget *window = o.window ? o.window() : nullptr;
        if (window)
            design::showFailure(window, l10n(window).splitsLinkRefused());
    }
};

SplitSharingParts::SplitSharingParts(Options options)
    : m_parts(std::make_unique<Parts>(std::move(options)))
{
    Parts &p = *m_parts;
    SplitCells &splits = p.o.state.splits();
    // Set before the checks, so the split name works without a cloud.
    splits.splitName().set(&p.splitName);
    const cloud::CloudConfig *config = p.o.config;
    // Stopping here leaves claims null, which captureFromUri answers with false.
    if (!p.o.auth || !config || !config->functions)
        return;
    p.functions = std::make_unique<cloud::BackendFunctions>(*config->functions, p.o.clock);
    // Invites without an address of their own use that of the functions.
    const QUrl inviteBase = config->invites.value_or(*config->functions).url(QString());
    p.claims = std::make_unique<split::AtelioSplitClaimService>(
        split::AtelioSplitClaimService::Parts {.auth = *p.o.auth,
            .functions = *p.functions,
            .pending = p.pending,
            .prefix = config->splitClaimPrefix,
            .inviteBase = inviteBase});
    splits.claimService().set(p.claims.get());
    // Without a store, invites can still be claimed but the share service stays unset.
    if (!p.o.store)
        return;
    p.backend = std::make_unique<split::RestSplitPublishBackend>(*p.o.store);
    p.share = std::make_unique<split::AtelioSplitShareService>(
        split::AtelioSplitShareService::Parts {.auth = *p.o.auth,
            .backend = *p.backend,
            .functions = *p.functions,
            .inviteBase = inviteBase,
            .reader = p.o.store});
    splits.shareService().set(p.share.get());
}

SplitSharingParts::~SplitSharingParts()
{
    // Members are destroyed after this body, so the cells are emptied while the services still
    // exist.
    SplitCells &splits = m_parts->o.state.splits();
    splits.shareService().set(nullptr);
    splits.claimService().set(nullptr);
    splits.splitName().set(nullptr);
}

QCoro::Task<bool> SplitSharingParts::captureFromUri(const QUrl &uri)
{
    // Returns before refuse(), so no sentence is shown: the link was not judged.
    if (!m_parts->claims)
        co_return false; // no cloud to redeem it with
    const bool kept = co_await m_parts->claims->captureFromUri(uri);
    if (!kept)
        m_parts->refuse();
    co_return kept;
}

void SplitSharingParts::bumpCaptureEpoch()
{
    (void)m_parts->o.state.splits().bumpCaptureEpoch();
}

void SplitSharingParts::captureLaunchArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QUrl uri(argument, QUrl::StrictMode);
        // With "--verbose", link A and link B as arguments, the first has no scheme and is
        // skipped, A is taken, and the return below leaves B untouched.
        if (!uri.isValid() || uri.scheme() != split::kAppLinkScheme)
            continue;
        // The lambda captures nothing and takes self and the link as parameters. Parameters live
        // in the coroutine's frame, while captures would go with the temporary lambda at the first
        // wait.
        design::run(m_parts->o.window ? static_cast<QObject *>(m_parts->o.window()) : nullptr,
            [](SplitSharingParts *self, QUrl link) -> QCoro::Task<void> {
                // The epoch moves only after the link is kept, so whoever follows it finds the
                // link there.
                if (co_await self->captureFromUri(link))
                    self->bumpCaptureEpoch();
            }(this, uri));
        return;
    }
}

} // namespace tl::app
