#pragma once

#include "tl_core/async/life_guard.h"
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QCompleter;
class QLineEdit;
class QPushButton;
class QStandardItemModel;

namespace tl::design {

class InlineFailure;

// One entity that can be picked on either side of a merge.
struct MergeChoice {
    std::int64_t id = 0;
    QString name;
    bool operator==(const MergeChoice &) const = default;
};

// What a host's merge throws when it refuses; `code` is the refusal's coded
// name ("notDistinct", "sourceHasSubcategories", ...), which the host's
// refusal words read.
class MergeRefused : public std::exception {
public:
    explicit MergeRefused(QString code)
        : m_code(std::move(code))
    {
    }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const char *what() const noexcept override { return "merge refused"; }

private:
    QString m_code;
};

// The refusal the dialog itself gives when a side is not picked.
inline const QString kMergeNotDistinct = QStringLiteral("notDistinct");

// The choices a typed text suggests: all when it is blank, otherwise those
// whose name holds it, ignoring case, in the order given.
[[nodiscard]] std::vector<MergeChoice> mergeSuggestions(
    const std::vector<MergeChoice> &choices, const QString &text);
// The choice a typed text picks: the one already picked while the text is its
// exact name; else the one choice whose trimmed name equals the trimmed text
// ignoring case; none when no choice or several do.
[[nodiscard]] std::optional<MergeChoice> pickedByText(
    const std::vector<MergeChoice> &choices, const QString &text, const std::optional<MergeChoice> &picked);

struct MergeDialogOptions {
    std::optional<MergeChoice> initialSource = std::nullopt;
    // When given, the source is the host's fixed group, shown by this text.
    std::optional<QString> fixedSourcesText = std::nullopt;
};

using MergeAction = std::function<QCoro::Task<void>(std::optional<MergeChoice> source, MergeChoice target)>;
using MergeRefusalWords = std::function<QString(const MergeRefused &)>;

// Merges one entity, or the host's fixed group, into another through the
// host's merge; closes when it succeeds, and stays open with the host's
// words when it refuses. Other failures of the merge reach the caller.
class MergeDialog : public QDialog {
    Q_OBJECT
public:
    MergeDialog(std::vector<MergeChoice> choices, MergeAction onMerge, MergeRefusalWords refusalWords,
        const QString &sourceLabel, const QString &targetLabel, const QString &title,
        MergeDialogOptions options, QWidget *parent = nullptr);
    ~MergeDialog() override;

    [[nodiscard]] QLineEdit &sourceField() const { return *m_sourceField; }
    [[nodiscard]] QLineEdit &targetField() const { return *m_targetField; }
    [[nodiscard]] QPushButton &okButton() const { return *m_ok; }
    [[nodiscard]] std::optional<QString> refusalText() const;
    [[nodiscard]] bool busy() const { return m_busy; }

    QCoro::Task<void> ok();

private:
    struct Side {
        QLineEdit *field = nullptr;
        QCompleter *completer = nullptr;
        std::optional<MergeChoice> picked;
    };
    void buildPicker(
        Side &side, const QString &key, const QString &label, const std::optional<MergeChoice> &initial);
    void picked(Side &side, std::optional<MergeChoice> choice);
    void refused(const MergeRefused &refusal);

    std::vector<MergeChoice> m_choices;
    MergeAction m_onMerge;
    MergeRefusalWords m_refusalWords;
    MergeDialogOptions m_options;
    QStandardItemModel *m_suggestions;
    Side m_source, m_target;
    QLineEdit *m_sourceField = nullptr;
    QLineEdit *m_targetField = nullptr;
    InlineFailure *m_refusal;
    QPushButton *m_ok;
    bool m_busy = false;
    LifeGuard m_life; // last: ends before the members above go
};

// Opens the merge dialog modally; completes when it closes, after a merge,
// Cancel or dismissal.
QCoro::Task<void> showMergeDialog(QWidget *parent, std::vector<MergeChoice> choices, MergeAction onMerge,
    MergeRefusalWords refusalWords, QString sourceLabel, QString targetLabel, QString title,
    MergeDialogOptions options = {});

} // namespace tl::design
