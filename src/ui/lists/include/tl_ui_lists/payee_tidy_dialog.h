#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_state/payee_tidy_runs.h"
#include "tl_state/prefs/formats.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QSet>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;

namespace tl::design {
class InlineFailure;
class JobProgressLine;
} // namespace tl::design

namespace tl::ui {

// The groups worth showing: those of two or more payees or with a changed
// name, the largest first.
[[nodiscard]] QList<PayeeTidyGroup> previewGroups(const PayeeTidyPlan &plan);

// The key of a group's row: "tidy-group-" and the payee the group keeps.
inline constexpr int kTidyKeyRole = Qt::UserRole + 40;

// The planned groups, each with its payee and transaction counts (a merge of
// 21 payees or more marked in the error colour), opening to its first eight
// payees; at most `limit` groups, then how many more change.
class PayeeTidyPreviewList : public QWidget {
    Q_OBJECT
public:
    explicit PayeeTidyPreviewList(QWidget *parent = nullptr);

    void setPlan(const PayeeTidyPlan &plan, const QHash<std::int64_t, QString> &names, int limit,
        const NumberMarks &marks);

    [[nodiscard]] QStandardItemModel &rows() const { return *m_model; }

private:
    QLabel *m_nothing;
    QTreeView *m_view;
    QStandardItemModel *m_model;
    QLabel *m_more;
};

// Shows what the payee tidy would do, lets the user tick suggested merges,
// applies the tidy in one transaction and undoes the last one. Nothing is
// written before Apply or Undo.
class PayeeTidyDialog : public QDialog {
    Q_OBJECT
public:
    enum class Step { preview, suggestions, done };

    PayeeTidyDialog(PayeeTidyRuns runs, Cell<NumberMarks> &marks, Cell<AtelioDateFormat> &dates,
        QWidget *parent = nullptr);
    ~PayeeTidyDialog() override;

    [[nodiscard]] Step step() const { return m_step; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QSet<QString> &ticked() const { return m_ticked; }
    [[nodiscard]] const std::optional<PayeeTidyLoad> &loaded() const { return m_loaded; }
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString noticeText() const;

    QCoro::Task<void> load();
    QCoro::Task<void> apply();
    QCoro::Task<void> undo();
    void showStep(Step step);

private:
    void redraw();
    void fillSuggestions();
    void setBusy(bool busy);
    void setError(const std::optional<QString> &text);

    PayeeTidyRuns m_runs;
    Cell<NumberMarks> &m_marks;
    Cell<AtelioDateFormat> &m_dates;
    Step m_step = Step::preview;
    bool m_busy = true;
    QSet<QString> m_ticked;
    std::optional<PayeeTidyLoad> m_loaded;
    std::optional<PayeeTidyOutcome> m_outcome;
    design::InlineFailure *m_error;
    QLabel *m_notice;
    QStackedWidget *m_content;
    QLabel *m_summary;
    QWidget *m_lastCard;
    QLabel *m_lastLine;
    QPushButton *m_undo;
    PayeeTidyPreviewList *m_preview;
    QPushButton *m_review;
    QPushButton *m_apply;
    QTreeView *m_suggestionsView;
    QStandardItemModel *m_suggestions;
    QPushButton *m_tickAll;
    QPushButton *m_untickAll;
    QPushButton *m_back;
    QLabel *m_done;
    QLabel *m_doneBody;
    design::JobProgressLine *m_progress;
    LifeGuard m_life; // last
};

} // namespace tl::ui
