#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/date_picker.h"
#include "tl_document/archive_flow.h"
#include "tl_state/prefs/formats.h"

#include <QDate>
#include <QDialog>

#include <optional>

class QCheckBox;
class QPushButton;

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// The date dialog of "Archive…": the last day to archive (today at first,
// picked between 1 January 1900 and 1 January 2100) and whether the archived
// transactions are removed from the open document.
class ArchiveDialog : public QDialog {
    Q_OBJECT
public:
    ArchiveDialog(
        AtelioDateFormat dates, design::DatePickerSettings picker, QDate today, QWidget *parent = nullptr);

    [[nodiscard]] document::ArchiveChoice choice() const;
    // Sets the chosen day as the picker does.
    void setDay(QDate day);

private:
    QCoro::Task<void> pickDate();

    AtelioDateFormat m_dates;
    design::DatePickerSettings m_picker;
    QDate m_day;
    QPushButton *m_dateButton;
    QCheckBox *m_remove;
    LifeGuard m_life; // last: ends before the members above go
};

// The run of an archive: its steps as a line with Cancel (the run stops
// where it leaves nothing half done); closes itself when the run ends, whose
// outcome the caller reports.
[[nodiscard]] QDialog *archiveProgressDialog(Job<document::ArchiveOutcome> job, QWidget *parent);

// "A file named … already exists. Replace it?"; false when closed without a choice.
[[nodiscard]] QDialog *archiveReplaceDialog(const QString &path, QWidget *parent);
// The removal question for a plan of `count` transactions, OK in the error colour.
[[nodiscard]] QDialog *archiveRemovalDialog(qint64 count, QWidget *parent);

// The sentence that reports an archive run and whether it is a failure;
// none for a cancelled run.
struct ArchiveResultMessage {
    QString text;
    bool failure = false;
    friend bool operator==(const ArchiveResultMessage &, const ArchiveResultMessage &) = default;
};
[[nodiscard]] std::optional<ArchiveResultMessage> archiveResultMessage(
    const AppLocalizations &texts, const document::ArchiveFlowResult &result);

} // namespace tl::ui
