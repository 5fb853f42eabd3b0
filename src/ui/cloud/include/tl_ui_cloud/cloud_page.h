#pragma once

// The Cloud & Sync page: the About tab while the sync gate is closed, the
// four tabs while it is open; the Sync tab's card turns sync on for the open
// document, syncs it, starts it again, sets this device up again and joins
// a synced document into a new file.

#include "tl_report_grid/grid_save.h"
#include "tl_state/areas/sync/sync.h"

#include <QDialog>
#include <QWidget>

#include <exception>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace tl {
class AppLocalizations;
class CrashReporter;
class DocumentCells;
class IdentityCells;
class SecretClipboard;
} // namespace tl

namespace tl::ui {

class ShellDoor;

// What the page reads and whom it reports to.
struct CloudPageContext {
    SyncCells &sync;
    IdentityCells &identity;
    DocumentCells &document;
    Cell<CrashReporter *> &crashReporter;
    // Where the page opens what other areas offer (the sign-in dialog, Cloud Devices).
    ShellDoor *door = nullptr;
    // The save dialog; none: the platform's.
    reports::SaveFileChooser saveFile = {};
};

// The sentence for an enable (or start-again) result; none for a forged or
// unanchored list, which a continue prompt answers. `deviceName` goes only
// into the two sentences that name this device.
[[nodiscard]] std::optional<QString> describeDocumentSyncEnableFlowResult(
    const AppLocalizations &texts, const DocumentSyncEnableFlowResult &result, const QString &deviceName);
// The notice and the too-large sentences, joined with single spaces.
[[nodiscard]] QString syncLineWithTooLarge(
    const AppLocalizations &texts, const std::optional<QString> &notice, int tooLarge, int childrenDropped);
// The uid's first 8 characters, or the whole uid when it is not longer.
[[nodiscard]] QString shortDocumentUid(const QString &documentUid);
// The file name the join's save dialog suggests.
[[nodiscard]] QString joinSuggestedName(const QString &documentUid);
// What the recovery code file holds.
[[nodiscard]] QString recoveryCodeFileContent(const AppLocalizations &texts, const QString &code);

// Whether an observed value has just gone into error: a reload between two
// errors is no way out of it, so a value that stays in error counts once.
class ErroredOnce {
public:
    template<class T> [[nodiscard]] bool entered(const AsyncValue<T> &next)
    {
        if (next.isLoading())
            return false;
        const bool was = std::exchange(m_inError, next.hasError());
        return m_inError && !was;
    }

private:
    bool m_inError = false;
};

// Records an unexpected failure with the crash reporter under `context`.
void recordUnexpected(CrashReporter *reporter, const std::exception_ptr &error, const QString &context);

// The page: observes the gate and rebuilds its body when it changes.
class CloudPage : public QWidget {
    Q_OBJECT
public:
    CloudPage(CloudPageContext context, QWidget *parent = nullptr);
    ~CloudPage() override;

private:
    void showGate(bool open);

    CloudPageContext m_context;
    QStackedWidget *m_body = nullptr;
    QWidget *m_shown = nullptr;
    std::optional<bool> m_open;
    std::shared_ptr<ErroredOnce> m_discoveryErrored;
    std::shared_ptr<void> m_discoveryListener;
};

// Offers the account's recovery code right after it was minted: it closes
// only through its own buttons, never by Escape or beside it, until "I have
// saved it" is ticked.
class RecoveryCodeOfferDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryCodeOfferDialog(QString code, SecretClipboard *clipboard, reports::SaveFileChooser saveFile,
        CrashReporter *reporter, QWidget *parent = nullptr);
    ~RecoveryCodeOfferDialog() override;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Each page as tall as its wrapped lines need at its fixed width.
    void fitPages();
    QCoro::Task<void> saveToFile();
    QCoro::Task<void> copyCode();
    void showSkipWarning(bool shown);
    void refresh();

    QString m_code;
    SecretClipboard *m_clipboard;
    reports::SaveFileChooser m_saveFile;
    CrashReporter *m_reporter;
    bool m_saving = false;
    std::optional<QString> m_savedNote;
    std::optional<QString> m_saveError;
    QStackedWidget *m_views = nullptr;
    QCheckBox *m_savedIt = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_error = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
