#pragma once

#include "tl_ui_cloud/cloud_page.h"

#include <QWidget>

#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::design {
class ElidedLabel;
}

namespace tl::ui {

// How joining a synced document into a new file ended.
enum class SyncedJoinOutcome { cancelled, fileExists, notEmpty, alreadyBound, failed, done };

struct SyncedJoin {
    SyncedJoinOutcome outcome = SyncedJoinOutcome::cancelled;
    QString failure = {}; // failed: its sentence
};

// Why a join may not create its new document at `path` (a path already
// completed with the document extension): it is the open document's file,
// or any file exists there; none when the join may go on.
[[nodiscard]] std::optional<SyncedJoin> refusedJoinTarget(
    const AppLocalizations &texts, const std::optional<QString> &openPath, const QString &path);
// The sentence of a join that did not complete; none for done and cancelled.
[[nodiscard]] std::optional<QString> syncedJoinFailureLine(
    const AppLocalizations &texts, const SyncedJoin &join);

// The prompt asking to go on past an unanchored or forged document list;
// null for any other result.
[[nodiscard]] QWidget *buildManifestContinuePrompt(const DocumentSyncEnableResult &result,
    std::function<void(int consentedHeadVersion)> onContinue, ShellDoor *door, QWidget *parent);

// The answer of the dialog for a document this device holds no binding for;
// Escape or closing it answers as Cancel.
enum class MismatchChoice { cancel = 10, newDocument, openSynced };
[[nodiscard]] QDialog *bindingMismatchDialog(QWidget *parent);

// The Sync tab's one card: where the open document stands with cloud sync
// and the one next step that fits.
class SyncSection : public QWidget {
    Q_OBJECT
public:
    SyncSection(CloudPageContext context, QWidget *parent = nullptr);
    ~SyncSection() override;

private:
    void refresh();
    void documentUidChanged(const AsyncValue<std::optional<QString>> &value);
    void clearCarriedSyncState();
    // The card's own action changed the document's uid: its messages stay.
    void refreshDocumentFromHere();

    QCoro::Task<void> signIn();
    QCoro::Task<void> signOut();
    QCoro::Task<void> confirmThenEnableSync();
    QCoro::Task<void> enableSync(std::optional<int> consentedHeadVersion);
    QCoro::Task<void> showRecoveryCodeOffer(QString code);
    QCoro::Task<void> syncNow();
    QCoro::Task<void> confirmThenStartAgain();
    QCoro::Task<void> rematerialize(std::optional<int> consentedHeadVersion);
    QCoro::Task<void> showBindingMismatchDialog(QString documentUid);
    QCoro::Task<void> setUpThisDeviceAgain();
    QCoro::Task<void> openSyncedDocument(QString documentUid);
    QCoro::Task<SyncedJoin> joinSyncedDocument(QString documentUid, QString uid, bool unbindReplacedFile);
    QCoro::Task<void> readRecoveryStanding(QString documentUid, QString uid);
    [[nodiscard]] reports::SaveFileChooser saveChooser();
    [[nodiscard]] CrashReporter *reporter() const;

    CloudPageContext m_context;

    // What the card shows, in the order of the card.
    bool m_syncing = false;
    std::optional<QString> m_syncMessage;
    std::optional<QString> m_syncLine;
    bool m_enabling = false;
    std::optional<QString> m_enableMessage;
    std::optional<QString> m_enableError;
    bool m_offerSetUpAgainAfterEnable = false;
    bool m_offerSetUpAgainAfterSync = false;
    bool m_settingUpAgain = false;
    std::optional<DocumentSyncEnableResult> m_enableContinue;
    std::optional<DocumentSyncEnableResult> m_startAgainContinue;
    std::optional<int> m_documentsUsed;
    bool m_signingOut = false;

    // The document's uid: its state now, its last settled value, and
    // whether the next settled value follows this card's own action.
    AsyncValue<std::optional<QString>> m_documentUid;
    std::optional<std::optional<QString>> m_settledUid;
    bool m_ownRefresh = false;
    ErroredOnce m_uidErrored;
    std::optional<DocumentRecoveryStanding> m_standing;
    std::optional<QString> m_standingFor;

    QLabel *m_signInLine = nullptr;
    QPushButton *m_signIn = nullptr;
    QWidget *m_signedIn = nullptr;
    design::ElidedLabel *m_signedInAs = nullptr;
    QPushButton *m_signOut = nullptr;
    QLabel *m_documentLine = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_stateFailed = nullptr;
    QPushButton *m_syncNow = nullptr;
    QPushButton *m_startAgain = nullptr;
    QLabel *m_keyRefused = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_enable = nullptr;
    QLabel *m_cloudSees = nullptr;
    QLabel *m_slotsUsed = nullptr;
    QLabel *m_enableMessageLine = nullptr;
    QPushButton *m_setUpAfterEnable = nullptr;
    QWidget *m_enableContinueHolder = nullptr;
    QLabel *m_enableErrorLine = nullptr;
    QLabel *m_autoLines = nullptr;
    QLabel *m_syncMessageLine = nullptr;
    QPushButton *m_setUpAfterSync = nullptr;
    QWidget *m_startAgainContinueHolder = nullptr;
    QLabel *m_syncLineText = nullptr;
    CellWatch m_discoveryWatch;
    CellWatch m_uidWatch;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
