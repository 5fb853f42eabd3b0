#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_document/backup_entry.h"
#include "tl_state/prefs/formats.h"
#include "tl_ui_destination/area_module.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tl {
class AppLocalizations;
class RegisterCells;
class SettingsCells;
class Clock;
namespace design {
class InlineFailure;
class JobProgressLine;
} // namespace design
namespace document {
class DocumentCells;
class DocumentManager;
struct StaleTlKeysContainer;
} // namespace document
} // namespace tl

namespace tl::ui {

// How long ago a backup was taken: "just now", "5m ago", "3h ago",
// "yesterday", "4d ago", and from a week on its named date.
[[nodiscard]] QString formatBackupRelative(const AppLocalizations &texts, const AtelioDateFormat &format,
    const QDateTime &time, const QDateTime &now);
// The named date, two spaces and the time on the 12-hour clock: "Dec 15, 2026  1:07 PM".
[[nodiscard]] QString formatBackupAbsolute(const AtelioDateFormat &format, const QDateTime &time);
// 512B, 14 KB, 1.5 MB (the decimal mark the user's).
[[nodiscard]] QString formatBackupSize(qint64 bytes, const NumberMarks &marks);
// "None", "5 months ahead", "1 year ahead", "18 months ahead".
[[nodiscard]] QString futureBillsLabel(const AppLocalizations &texts, int months);

// The list of backups to restore from, newest first; a row chosen closes it.
class RestoreDialog final : public QDialog {
    Q_OBJECT
public:
    RestoreDialog(QList<document::BackupEntry> backups, const AtelioDateFormat &format,
        const NumberMarks &marks, QWidget *parent = nullptr);
    [[nodiscard]] std::optional<document::BackupEntry> chosen() const { return m_chosen; }

private:
    QList<document::BackupEntry> m_backups;
    QListWidget *m_list;
    std::optional<document::BackupEntry> m_chosen;
};

// The backups of the open document: the latest, "Back up now" and
// "Restore…". Reads and drives the document manager, which must outlive it;
// a restore's failure goes to the snack bars.
class BackupSection final : public QWidget {
    Q_OBJECT
public:
    BackupSection(SettingsCells &settings, const Clock &clock, document::DocumentManager *documents,
        QWidget *parent = nullptr);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const QList<document::BackupEntry> &backups() const { return m_backups; }

    void reload();
    QCoro::Task<void> backUpNow();
    QCoro::Task<void> restore();

Q_SIGNALS:
    // A dialog of the restore is up; tests and pictures answer it.
    void restoreDialogShown(tl::ui::RestoreDialog *dialog);
    void confirmationShown(QDialog *dialog);

private:
    void setBusy(bool busy);

    SettingsCells &m_settings;
    const Clock &m_clock;
    document::DocumentManager *m_documents;
    QList<document::BackupEntry> m_backups;
    bool m_busy = false;
    QLabel *m_last;
    QPushButton *m_backUp;
    QPushButton *m_restore;
    design::JobProgressLine *m_progress;
    QLabel *m_result;
    QLabel *m_folder;
    design::InlineFailure *m_failure;
    LifeGuard m_life; // last: ends before the members above go
};

// The fourth settings tab: the document's encryption, its backups, three
// register and report preferences, the doctor and the calculators.
class DocumentTab final : public QWidget {
    Q_OBJECT
public:
    struct Context {
        SettingsCells &settings;
        RegisterCells &registerView;
        Clock &clock;
        document::DocumentManager *documents = nullptr;
        document::DocumentCells *documentCells = nullptr;
        std::function<QList<document::StaleTlKeysContainer>()> staleContainers = nullptr;
        // Where the calculators are opened.
        ShellDoor &door = closedDoor();
    };
    explicit DocumentTab(Context context, QWidget *parent = nullptr);

Q_SIGNALS:
    // The open document is a plain file of its own and the user asked to encrypt it.
    void enableEncryptionRequested();
    // The open document is encrypted and the user asked to change its password.
    void changePasswordRequested();
    // The doctor dialog is up (tests and pictures reach it through this).
    void doctorShown(QDialog *dialog);

protected:
    // A button whose dialog nobody answers stays disabled.
    void showEvent(QShowEvent *event) override;

private:
    void showSecurity();
    void showStale();
    void showFiscal(int month, int day);

    Context m_context;
    BackupSection *m_backups = nullptr;
    QLabel *m_lock = nullptr;
    QLabel *m_securityText = nullptr;
    QPushButton *m_encryption = nullptr;
    bool m_encrypted = false;
    bool m_ownFile = false;
    QWidget *m_stale = nullptr;
    QLabel *m_staleText = nullptr;
    QLabel *m_stalePaths = nullptr;
    QCheckBox *m_duplicate = nullptr;
    QComboBox *m_futureBills = nullptr;
    QComboBox *m_fiscalMonth = nullptr;
    QComboBox *m_fiscalDay = nullptr;
    QPushButton *m_check = nullptr;
};

} // namespace tl::ui
