#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tl {

class AppLifecycle;

// One read of a cloud store document.
struct CloudDocumentRead {
    bool ok = false; // false: the read failed (network, access refused)
    std::optional<QVariantMap> fields = {}; // none: the document does not exist
};

// The cloud store's document read, as far as the switch needs it.
class CloudDocumentReader {
public:
    virtual ~CloudDocumentReader() = default;
    // path: relative to the database's documents, "feature_flags/plaid_backend".
    [[nodiscard]] virtual QCoro::Task<CloudDocumentRead> get(QString path) = 0;
};

using ServerFlagReader = std::function<QCoro::Task<bool>()>;

// The flags the cloud store serves.
inline const QString kPlaidBackendFlag = QStringLiteral("feature_flags/plaid_backend");
inline const QString kAtelioSyncFlag = QStringLiteral("feature_flags/atelio_sync_enabled");

// True only when the flag document reads and its "enabled" field is the
// boolean true. The client must outlive the reader.
[[nodiscard]] ServerFlagReader restServerFlagReader(
    CloudDocumentReader &client, QString flag = kPlaidBackendFlag);

// The server's switch for live bank feeds: starts off, reads at start and
// on resume, and is reset to off on sign-out. The last refresh or reset
// started wins, whatever order the reads finish in. UI thread only.
class ServerFeatureSwitch {
public:
    using Listener = std::function<void()>;

    // Without a reader every read gives off. Starts the first refresh.
    ServerFeatureSwitch(ServerFlagReader reader, AppLifecycle &lifecycle);
    ~ServerFeatureSwitch();
    ServerFeatureSwitch(const ServerFeatureSwitch &) = delete;
    ServerFeatureSwitch &operator=(const ServerFeatureSwitch &) = delete;

    [[nodiscard]] bool enabled() const;
    QCoro::Task<void> refresh();
    void reset();

    // Called after each change of the value, never for an equal value.
    [[nodiscard]] int addListener(Listener listener);
    void removeListener(int handle);
    // Ends the resume observation and drops the listeners.
    void dispose();

    // Feed of the signed-in user id: sign-out resets, any other change refreshes.
    void userChanged(const std::optional<QString> &previous, const std::optional<QString> &next);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with reads in flight
    AppLifecycle *m_lifecycle;
    int m_observer = 0;
};

// Whether live bank feeds are offered: the release is ready and a switch
// exists and is on.
[[nodiscard]] bool plaidBankFeedsOffered(bool releaseReady, const ServerFeatureSwitch *serverSwitch);
// Whether cloud sync may run: the release is ready and the kill switch
// exists and reads on. No switch (no cloud store configured) keeps it closed.
[[nodiscard]] bool atelioSyncGateOpen(bool releaseReady, const ServerFeatureSwitch *killSwitch);

} // namespace tl
