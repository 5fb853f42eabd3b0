/*
 * A dialog that merges one entry, or a fixed set of sources, into a target chosen by name. Typed
 * text and chosen suggestions both end as a picked choice held per side, and ok() works from those
 * picks, not from the fields' text. It awaits the caller's merge action, shows a refusal inside
 * the dialog and accepts only after success. The dialog can be destroyed while the merge runs, so
 * ok() checks a life token before it touches members again. showMergeDialog() opens the dialog,
 * waits for its end and schedules its deletion.
 */
#include "tl_design/merge_dialog.h"
#include "tl_design/dialog_end.h"

#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCompleter>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::design {
namespace {

constexpr int kContentWidth = 380;
// Holds the choice's id in a suggestion row, since names need not be unique.
constexpr int kIdRole = Qt::UserRole + 1;

} // namespace

// Matches anywhere in the name, ignoring case, and keeps the order of the choices: " EA " becomes
// "ea" and finds both "Tea" and "Peas". Blank text returns every choice.
std::vector<MergeChoice> mergeSuggestions(const std::vector<MergeChoice> &choices, const QString &text)
{
    const QString q = text.trimmed().toLower();
    std::vector<MergeChoice> out;
    for (const MergeChoice &c : choices) {
        if (q.isEmpty() || c.name.toLower().contains(q))
            out.push_back(c);
    }
    return out;
}

// The current pick stands while the text is exactly its name, which keeps a suggestion chosen
// among duplicates. Otherwise the trimmed, lower-cased text must equal exactly one name. With two
// choices named "Tea", picking one and typing on to "Teas" drops the pick, and going back to "Tea"
// yields nothing.
std::optional<MergeChoice> pickedByText(
    const std::vector<MergeChoice> &choices, const QString &text, const std::optional<MergeChoice> &picked)
{
    if (picked && text == picked->name)
        return picked;
    const QString q = text.trimmed().toLower();
    if (q.isEmpty())
        return std::nullopt;
    std::optional<MergeChoice> only;
    for (const MergeChoice &c : choices) {
        if (c.name.trimmed().toLower() != q)
            continue;
        if (only)
            return std::nullopt; // two share the name: only a suggestion can pick one
        only = c;
    }
    return only;
}

MergeDialog::MergeDialog(std::vector<MergeChoice> choices, MergeAction onMerge,
    MergeRefusalWords refusalWords, const QString &sourceLabel, const QString &targetLabel,
    const QString &title, MergeDialogOptions options, QWidget *parent)
    : QDialog(parent)
    , m_choices(std::move(choices))
    , m_onMerge(std::move(onMerge))
    , m_refusalWords(std::move(refusalWords))
    , m_options(std::move(options))
    , m_suggestions(new QStandardItemModel(this))
{
    const AppLocalizations &texts = l10n(parent);
    setObjectName(QStringLiteral("merge-dialog"));
    setWindowTitle(title);
    // Both sides' completers read this one model; the id in each row leads back to the choice.
    for (const MergeChoice &c : m_choices) {
        auto *item = new QStandardItem(c.name);
        item->setData(QVariant::fromValue(c.id), kIdRole);
        item->setData(c.name, Qt::AccessibleTextRole);
        m_suggestions->appendRow(item);
    }

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    layout->addWidget(heading);

    const auto addLabel = [&](const QString &text, QLineEdit *field) {
        auto *label = new QLabel(text, this);
        label->setProperty("textStyle", QStringLiteral("labelLarge"));
        label->setBuddy(field);
        field->setAccessibleName(text);
        field->setFixedWidth(kContentWidth);
        layout->addWidget(label);
        layout->addWidget(field);
    };

    if (m_options.fixedSourcesText) {
        // Fixed sources are only displayed: m_source gets no pick, and ok() passes no source to
        // the action.
        m_sourceField = new QLineEdit(*m_options.fixedSourcesText, this);
        m_sourceField->setObjectName(QStringLiteral("merge-source"));
        m_sourceField->setEnabled(false);
        addLabel(sourceLabel, m_sourceField);
    } else {
        buildPicker(m_source, QStringLiteral("merge-source"), sourceLabel, m_options.initialSource);
        m_sourceField = m_source.field;
        addLabel(sourceLabel, m_sourceField);
    }
    layout->addSpacing(16);
    buildPicker(m_target, QStringLiteral("merge-target"), targetLabel, std::nullopt);
    m_targetField = m_target.field;
    addLabel(targetLabel, m_targetField);

    m_refusal = new InlineFailure(this);
    m_refusal->setObjectName(QStringLiteral("merge-refusal"));
    m_refusal->setWordWrap(true);
    m_refusal->setFixedWidth(kContentWidth);
    layout->addSpacing(12);
    layout->addWidget(m_refusal);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    cancel->setAutoDefault(false);
    m_ok = buttons->addButton(texts.widgetsOk(), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("merge-ok"));
    m_ok->setProperty("buttonStyle", QStringLiteral("filled"));
    m_ok->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected to ok() and not to accept(), so the dialog stays open until the merge has
    // succeeded.
    connect(m_ok, &QPushButton::clicked, this, [this] { ok(); });
    layout->addWidget(buttons);
}

MergeDialog::~MergeDialog() = default;

void MergeDialog::buildPicker(
    Side &side, const QString &key, const QString &label, const std::optional<MergeChoice> &initial)
{
    side.field = new QLineEdit(initial ? initial->name : QString(), this);
    side.field->setObjectName(key);
    side.field->setPlaceholderText(label);
    side.picked = initial;
    side.completer = new QCompleter(m_suggestions, side.field);
    side.completer->setCaseSensitivity(Qt::CaseInsensitive);
    side.completer->setFilterMode(Qt::MatchContains);
    side.completer->setCompletionMode(QCompleter::PopupCompletion);
    side.completer->setMaxVisibleItems(8); // about 240 high
    side.completer->popup()->setMaximumWidth(kContentWidth);
    side.completer->popup()->setObjectName(key + QStringLiteral("-options"));
    side.field->setCompleter(side.completer);
    // The connections below keep this address, so the side must live as long as the dialog, as the
    // members m_source and m_target do.
    Side *s = &side;
    // textEdited reports the user's edits only, so the setText() further down does not send the
    // name through pickedByText() again.
    connect(side.field, &QLineEdit::textEdited, this, [this, s](const QString &text) {
        picked(*s, pickedByText(m_choices, text, s->picked));
        // A blank field suggests every choice.
        if (text.trimmed().isEmpty()) {
            s->completer->setCompletionPrefix(QString());
            s->completer->complete();
        }
    });
    connect(side.completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
        [this, s](const QModelIndex &index) {
            const std::int64_t id = index.data(kIdRole).value<std::int64_t>();
            for (const MergeChoice &c : m_choices) {
                if (c.id == id) {
                    // The completer writes the name after this signal; keep the pick.
                    picked(*s, c);
                    // The choice is copied into the call, and the field is its context, so nothing
                    // runs if the field is destroyed first.
                    QTimer::singleShot(0, s->field, [s, c] { s->field->setText(c.name); });
                    return;
                }
            }
        });
}

// Runs on every edit as well as on a chosen suggestion, so a refusal of the earlier input
// disappears as soon as either side is changed.
void MergeDialog::picked(Side &side, std::optional<MergeChoice> choice)
{
    side.picked = std::move(choice);
    if (!m_refusal->text().isEmpty())
        m_refusal->setMessage(std::nullopt);
}

// The label's own text is the record of a refusal; empty means none is shown.
std::optional<QString> MergeDialog::refusalText() const
{
    return m_refusal->text().isEmpty() ? std::nullopt : std::optional<QString>(m_refusal->text());
}

void MergeDialog::refused(const MergeRefused &refusal)
{
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    // Set before the alert below goes out, so that assistive software finds the new text.
    m_refusal->setMessage(m_refusalWords(refusal));
    // Announced the moment it is shown.
    QAccessibleEvent announce(m_refusal, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
}

QCoro::Task<void> MergeDialog::ok()
{
    if (m_busy)
        co_return;
    // A missing pick is refused here without calling the action; with fixed sources only the
    // target is needed.
    if (!m_target.picked || (!m_options.fixedSourcesText && !m_source.picked)) {
        refused(MergeRefused(kMergeNotDistinct));
        co_return;
    }
    m_busy = true;
    m_ok->setEnabled(false);
    m_refusal->setMessage(std::nullopt);
    const LifeGuard::Token self = m_life.token();
    // Both picks are copied before the wait: the fields are not disabled during the merge, and a
    // later edit must not alter what is being merged.
    std::optional<MergeChoice> source = m_options.fixedSourcesText ? std::nullopt : m_source.picked;
    const MergeChoice target = *m_target.picked;
    // Does nothing once the dialog is gone; otherwise it allows another attempt. Success, refusal
    // and failure all pass through it.
    const auto release = [this, &self] {
        if (self) {
            m_busy = false;
            m_ok->setEnabled(true);
        }
    };
    try {
        auto merging = m_onMerge(std::move(source), target);
        co_await merging;
    } catch (const MergeRefused &refusal) {
        release();
        if (self)
            refused(refusal);
        co_return;
    } catch (...) {
        release();
        // Anything but a refusal leaves the dialog open and is passed on through the returned
        // task.
        throw;
    }
    release();
    if (self)
        accept();
}

QCoro::Task<void> showMergeDialog(QWidget *parent, std::vector<MergeChoice> choices, MergeAction onMerge,
    MergeRefusalWords refusalWords, QString sourceLabel, QString targetLabel, QString title,
    MergeDialogOptions options)
{
    // The parent owns the dialog and may delete it during the wait; the pointer then reads null
    // and there is nothing left to delete.
    QPointer<MergeDialog> dialog = new MergeDialog(std::move(choices), std::move(onMerge),
        std::move(refusalWords), sourceLabel, targetLabel, title, std::move(options), parent);
    // open() returns at once, so the end of the dialog has to be awaited separately.
    dialog->open();
    co_await dialogEnd(dialog.data());
    if (dialog)
        dialog->deleteLater();
}

} // namespace tl::design
