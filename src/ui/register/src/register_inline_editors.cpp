/*
 * Provides the widgets that edit one register cell: a line edit with text, date and name variants,
 * and a menu for the state. Enter, Tab or a lost focus turns the text into a value through
 * valueOf, which may refuse it, and hands it to the owner's onCommit, whose answer arrives later.
 * No answer ends the edit; a message keeps it open, except after a blur. Once done is set nothing
 * more is committed, and busy blocks a second commit while the first one waits. The state menu
 * shares none of this and reports through two callbacks of its own.
 */
#include "register_inline_editors.h"

#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_register/register_inline.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

bool isEnter(int key)
{
    // Key_Return is the main key and Key_Enter the one on the keypad.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isTab(int key)
{
    return key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

InlineCommit tabOf(const QKeyEvent &event)
{
    // Going back may arrive as its own key, Backtab, or as Tab with Shift held; both count.
    return event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier) ? InlineCommit::backtab
                                                                                     : InlineCommit::tab;
}

} // namespace

// ---- the line editor -------------------------------------------------------------

InlineLineEditor::InlineLineEditor(InlineCellEditorRequest request, QWidget *parent)
    : QLineEdit(parent)
    , m_request(std::move(request))
{
    setText(m_request.initialText);
    // With everything selected, the first character typed replaces the old value.
    selectAll();
    setFrame(true);
}

bool InlineLineEditor::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The editor's keys come before the window's shortcuts.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (isEnter(key) || isTab(key) || key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down) {
            // Accepting the override makes Qt send the key on as an ordinary press instead of
            // firing a shortcut.
            event->accept();
            return true;
        }
    }
    // Tab would move the focus before the key reached the editor.
    if (event->type() == QEvent::KeyPress && isTab(static_cast<QKeyEvent *>(event)->key())) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QLineEdit::event(event);
}

void InlineLineEditor::keyPressEvent(QKeyEvent *event)
{
    // Accepted before anything else, so that keys pressed after the edit has ended do not reach
    // the grid behind it.
    event->accept();
    if (m_done)
        return;
    // The subclass looks first: an open name list needs Enter, Tab and the arrows for itself.
    if (handleKey(event))
        return;
    const int key = event->key();
    if (isEnter(key) || isTab(key)) {
        // Repeats of a held key are swallowed, so an Enter still down from before does not commit
        // the cell.
        if (!event->isAutoRepeat())
            commit(isEnter(key) ? InlineCommit::enter : tabOf(*event));
        return;
    }
    if (key == Qt::Key_Escape) {
        cancel();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // Typing in a cell never moves the grid's current cell.
    event->accept();
}

void InlineLineEditor::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    // Waits for the event loop so that whatever showed the editor has finished moving the focus.
    // The edit may have ended in between, hence the fresh checks.
    QTimer::singleShot(0, this, [this] {
        if (!m_done && isVisible() && !hasFocus())
            setFocus(Qt::OtherFocusReason);
    });
}

void InlineLineEditor::hideEvent(QHideEvent *event)
{
    // Hidden itself only when the grid lets the editor go: the focus that
    // leaves with it saves nothing. A hidden page hides it only with itself.
    if (isHidden())
        m_done = true;
    QLineEdit::hideEvent(event);
    // Called after m_done is set, so the name editor's refresh sees the end of the edit and hides
    // its panel.
    focusChanged();
}

void InlineLineEditor::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    focusChanged();
}

void InlineLineEditor::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    focusChanged();
    // Not every loss of focus is a commit: the edit may be over, a save may be waiting, the
    // calendar may be open, or a popup such as the context menu may have the focus for a moment.
    if (m_done || m_busy || m_holdFocus || event->reason() == Qt::PopupFocusReason)
        return;
    if (m_request.recentlyOpened && m_request.recentlyOpened()) {
        // The click that opened the editor may take the focus as it ends.
        QTimer::singleShot(0, this, [this] {
            if (!m_done && isVisible() && !hasFocus())
                setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    commit(InlineCommit::blur);
}

// A value given by the caller, as from the calendar or the name list, is used as it is; otherwise
// valueOf reads the text. If that refuses, nothing is sent and the editor stays open.
void InlineLineEditor::commit(InlineCommit how, std::optional<InlineValue> value)
{
    if (m_done || m_busy || !m_request.onCommit)
        return;
    if (!value)
        value = valueOf(text());
    if (!value)
        return;
    design::run(this, hand(std::move(*value), how));
}

QCoro::Task<void> InlineLineEditor::hand(InlineValue value, InlineCommit how)
{
    // Set before the callback runs: a dialog it opens may take the focus, and that must not start
    // a second commit.
    m_busy = true;
    const LifeGuard::Token self = m_life.token();
    // Made outside the co_await: a temporary argument inside it is destroyed twice by some compilers.
    auto answering = m_request.onCommit(std::move(value), how);
    const std::optional<QString> answer = co_await answering;
    // The editor may have been deleted during the wait, and then none of its members may be
    // touched.
    if (!self)
        co_return;
    m_busy = false;
    // After a blur the message is not shown, since keepOpen could pull the focus back from where
    // the user went.
    if (!answer)
        m_done = true;
    else if (how != InlineCommit::blur)
        keepOpen(*answer);
}

void InlineLineEditor::cancel()
{
    if (m_done)
        return;
    // Set before the callback, which closes the editor: the focus lost on closing would otherwise
    // commit the text just given up.
    m_done = true;
    if (m_request.onCancel)
        m_request.onCancel();
}

// ---- text and amounts ----------------------------------------------------------

InlineTextEditor::InlineTextEditor(InlineCellEditorRequest request, bool amount, QWidget *parent)
    : InlineLineEditor(std::move(request), parent)
{
    setObjectName(QStringLiteral("inline-editor-text"));
    if (amount) {
        // Digits, both marks and arithmetic; a formula function has no place in a cell.
        setValidator(new design::MoneyInputValidator({.expression = true}, this));
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // This is a hint for on-screen keyboards and restricts nothing; the validator does that.
        setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    }
}

// ---- dates -----------------------------------------------------------------------

InlineDateEditor::InlineDateEditor(
    InlineCellEditorRequest request, QDate initial, design::DatePickerSettings settings, QWidget *parent)
    : InlineLineEditor(std::move(request), parent)
    , m_settings(std::move(settings))
    , m_initial(initial)
{
    setObjectName(QStringLiteral("inline-editor-date"));
    const AppLocalizations &texts = l10n(parent);
    // Replaces the text the base class set from the request. Without a formatter the day is
    // written in ISO form, such as 2024-03-05.
    setText(m_settings.format ? m_settings.format(initial) : initial.toString(Qt::ISODate));
    // Needed again, because setText dropped the selection made by the base class.
    selectAll();
    setPlaceholderText(m_settings.entryHint);
    setAccessibleName(texts.widgetsDateEntry());
    setAccessibleDescription(m_settings.entryHint);
    QAction *calendar = addAction(
        design::icon(design::IconName::calendar, QColor::fromRgb(design::schemeOf(parent).onSurfaceVariant)),
        QLineEdit::TrailingPosition);
    calendar->setObjectName(QStringLiteral("inline-editor-date-calendar"));
    calendar->setToolTip(texts.widgetsDatePickTitle());
    connect(calendar, &QAction::triggered, this, [this] { design::run(this, pickFromCalendar()); });
    // textEdited comes from the user's typing and not from setText, so the mark goes at the first
    // correction. A style sheet does not notice a changed property by itself, hence the polish.
    connect(this, &QLineEdit::textEdited, this, [this] {
        setProperty("invalid", false);
        style()->polish(this);
    });
}

std::optional<QDate> InlineDateEditor::parsed(const QString &text) const
{
    const std::optional<QDate> day = m_settings.parse ? m_settings.parse(text) : std::nullopt;
    // Both ends belong to the range: 1 January 1900 and 1 January 2100 are accepted, 31 December
    // 1899 is not. The calendar below uses the same limits, so keep them equal.
    if (day && day->isValid() && *day >= QDate(1900, 1, 1) && *day <= QDate(2100, 1, 1))
        return day;
    return std::nullopt;
}

std::optional<InlineValue> InlineDateEditor::valueOf(const QString &text)
{
    if (const std::optional<QDate> day = parsed(text))
        return *day;
    // An unreadable day stays in the field, marked, to be corrected.
    setProperty("invalid", true);
    setToolTip(l10n(this).widgetsDateInvalid());
    style()->polish(this);
    return std::nullopt;
}

QCoro::Task<void> InlineDateEditor::pickFromCalendar()
{
    if (done() || busy())
        co_return;
    const auto self = m_life.guard(this);
    const QDate first(1900, 1, 1);
    const QDate last(2100, 1, 1);
    // Opens on the typed day if it can be read, otherwise on the day the cell started with. A
    // stored day outside the limits is pulled in: one in 1850 opens the calendar at 1 January
    // 1900.
    const QDate initial = std::clamp(parsed(text()).value_or(m_initial), first, last);
    // Must be set before the dialog opens, or the focus it takes would commit the text as a blur.
    m_holdFocus = true;
    auto picking = design::pickDate(window(), m_settings, initial, first, last);
    const std::optional<QDate> picked = co_await picking;
    if (!self)
        co_return;
    m_holdFocus = false;
    // Sent as a blur so that the grid's current cell does not move on as it would after Enter. The
    // day is passed along directly, so the text in the field is not read.
    if (picked)
        commit(InlineCommit::blur, *picked);
    else
        setFocus(Qt::OtherFocusReason);
}

// ---- names -----------------------------------------------------------------------

InlineNameEditor::InlineNameEditor(InlineCellEditorRequest request, QString field, QString label, QWidget *parent)
    : InlineLineEditor(std::move(request), parent)
    , m_field(std::move(field))
{
    setObjectName(QStringLiteral("inline-name-editor"));
    setPlaceholderText(label);
    setAccessibleName(label);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);

    // On the window, so the list is not cut off by the grid; it never takes the focus.
    const design::ColorScheme scheme = design::schemeOf(parent);
    m_panel = new QFrame(parent ? parent->window() : nullptr);
    m_panel->setObjectName(QStringLiteral("inline-name-panel"));
    // If a click on the panel took the focus, the field would commit its half-typed text before
    // the click could pick a name.
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    QPalette colors = m_panel->palette();
    colors.setColor(QPalette::Window, QColor::fromRgb(scheme.surfaceContainerHigh));
    colors.setColor(QPalette::Base, QColor::fromRgb(scheme.surfaceContainerHigh));
    // A scheme value of zero counts as not set and falls back to the primary colour.
    colors.setColor(QPalette::Highlight,
        QColor::fromRgb(scheme.primaryContainer ? scheme.primaryContainer : scheme.primary));
    colors.setColor(QPalette::HighlightedText, QColor::fromRgb(scheme.onPrimaryContainer));
    m_panel->setPalette(colors);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    m_errorLine = new QLabel(m_panel);
    m_errorLine->setObjectName(QStringLiteral("inline-name-error"));
    m_errorLine->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_errorLine->setProperty("tone", QStringLiteral("error"));
    m_errorLine->setWordWrap(true);
    column->addWidget(m_errorLine);
    m_list = new QListWidget(m_panel);
    m_list->setObjectName(QStringLiteral("inline-name-options"));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setPalette(colors);
    column->addWidget(m_list);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { pick(m_list->row(item)); });
    connect(this, &QLineEdit::textEdited, this, [this] {
        // After typing, Enter must commit the typed text and not a name highlighted in the earlier
        // list.
        m_highlight = -1;
        setError({});
        refresh();
    });
    m_panel->hide();
}

InlineNameEditor::~InlineNameEditor()
{
    // The panel belongs to the window, so it would outlive the editor if not deleted here. If the
    // window destroyed it first, the pointer is null and the delete does nothing.
    delete m_panel.data();
}

// May come well after the editor opened; the refresh matches the new names against what has been
// typed by then.
void InlineNameEditor::setNames(QStringList names)
{
    m_names = std::move(names);
    m_highlight = -1;
    refresh();
}

QStringList InlineNameEditor::suggestions() const
{
    return reg::inlineNameSuggestions(m_names, text());
}

// Rebuilds the panel from the text, focus, highlight and error, then sizes and places it. Every
// change to one of these has to end in a call here to become visible.
void InlineNameEditor::refresh()
{
    if (!m_panel)
        return;
    // Suggestions are shown just while the field has the focus and the edit is running. An error
    // alone can still keep the panel open.
    m_shown = hasFocus() && !done() ? suggestions() : QStringList();
    // The list may have become shorter than the highlighted position.
    if (m_highlight >= m_shown.size())
        m_highlight = -1;
    const QString error = done() ? QString() : m_error;
    if (m_shown.isEmpty() && error.isEmpty()) {
        m_panel->hide();
        return;
    }
    m_errorLine->setText(error);
    m_errorLine->setVisible(!error.isEmpty());
    m_list->clear();
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        auto *item = new QListWidgetItem(m_shown.at(i), m_list);
        item->setData(Qt::UserRole, QStringLiteral("inline-name-option-%1").arg(i));
    }
    m_list->setVisible(!m_shown.isEmpty());
    m_list->setCurrentRow(m_highlight);
    if (m_highlight < 0)
        m_list->clearSelection();
    // Under the field, 220 to 360 wide and at most 260 high; above it when
    // the window has no room below.
    QWidget *window = m_panel->parentWidget();
    // An empty list has no row to measure, so the height is then estimated from the font.
    const int rowHeight = m_list->sizeHintForRow(0) > 0 ? m_list->sizeHintForRow(0) : fontMetrics().height() + 8;
    const int listHeight = m_shown.isEmpty() ? 0 : int(m_shown.size()) * rowHeight + 4;
    const int errorHeight = error.isEmpty() ? 0 : m_errorLine->heightForWidth(340) + 2;
    const int width = std::clamp(this->width(), 220, 360);
    // Three rows of 20 make a list of 64 and a panel of 72. Twenty rows would need 412, so the
    // panel stops at 260 and the list gets 252 and scrolls. An error line takes its height from
    // the list's share.
    const int height = std::min(260, listHeight + errorHeight + 8);
    m_list->setFixedHeight(std::max(0, height - errorHeight - 8));
    QPoint at = mapTo(window, QPoint(0, this->height()));
    // In a window 600 high, a panel of 72 starting at 580 would end at 652, so it moves above the
    // field: with the field's top at 556 it starts at 484. It never starts above the window's top
    // edge.
    if (at.y() + height > window->height())
        at.setY(std::max(0, mapTo(window, QPoint(0, 0)).y() - height));
    m_panel->setGeometry(QRect(at, QSize(width, height)));
    m_panel->show();
    m_panel->raise();
}

// Reached by a click and by Enter on a highlighted row. Committing as Enter makes the grid go on
// to the next row.
void InlineNameEditor::pick(int index)
{
    if (index < 0 || index >= m_shown.size())
        return;
    const QString name = m_shown.at(index);
    setText(name);
    setCursorPosition(int(name.size()));
    commit(InlineCommit::enter, name);
}

// Only the first problem is shown, under the field, which stays open; a valid text clears an
// earlier error.
std::optional<InlineValue> InlineNameEditor::valueOf(const QString &text)
{
    const ValidationResult problem = reg::inlineValidate(m_field, text, {});
    if (const std::optional<ValidationError> first = problem.first()) {
        keepOpen(first->message);
        return std::nullopt;
    }
    setError({});
    return text;
}

// Returns true for a key the list has used up. False hands it back to the base class, which
// commits the typed text on Enter or Tab.
bool InlineNameEditor::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const qsizetype count = m_shown.size();
    const bool highlighted = m_highlight >= 0 && m_highlight < count;
    if (isEnter(key) && highlighted) {
        pick(m_highlight);
        return true;
    }
    // Plain Tab takes the highlighted name along. Shift+Tab is not caught here and goes back with
    // the text as typed.
    if (key == Qt::Key_Tab && mods == Qt::NoModifier && highlighted) {
        setText(m_shown.at(m_highlight));
        commit(InlineCommit::tab, m_shown.at(m_highlight));
        return true;
    }
    if (count > 0 && key == Qt::Key_Down) {
        // Wraps around: with three names, Down goes from none to 0, 1, 2 and back to 0. Up from
        // none, or from 0, goes to 2.
        m_highlight = m_highlight < 0 ? 0 : int((m_highlight + 1) % count);
        refresh();
        return true;
    }
    if (count > 0 && key == Qt::Key_Up) {
        m_highlight = m_highlight <= 0 ? int(count - 1) : m_highlight - 1;
        refresh();
        return true;
    }
    return false;
}

void InlineNameEditor::setError(const QString &error)
{
    m_error = error;
    // Polishing is repeated just when the mark appears or disappears, not for each new message or
    // key press.
    if (property("invalid").toBool() != !error.isEmpty()) {
        setProperty("invalid", !error.isEmpty());
        style()->polish(this);
    }
}

void InlineNameEditor::keepOpen(const QString &message)
{
    setError(message);
    // A dialog shown during the save may have taken the focus, and without it the suggestions stay
    // hidden.
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    refresh();
}

// The base class calls this on focus in, focus out and hide, which is how the panel appears and
// disappears with the field.
void InlineNameEditor::focusChanged()
{
    refresh();
}

void InlineNameEditor::moveEvent(QMoveEvent *event)
{
    InlineLineEditor::moveEvent(event);
    // The panel is placed in the window's coordinates and does not follow the field, for example
    // when the grid scrolls.
    if (m_panel && m_panel->isVisible())
        refresh();
}

void InlineNameEditor::resizeEvent(QResizeEvent *event)
{
    InlineLineEditor::resizeEvent(event);
    if (m_panel && m_panel->isVisible())
        refresh();
}

// ---- the state -------------------------------------------------------------------

InlineStatePicker::InlineStatePicker(TransactionState current, QString mark,
    std::function<QCoro::Task<void>(TransactionState)> picked, std::function<void()> cancelled, QWidget *parent)
    : QWidget(parent)
    , m_current(current)
    , m_picked(std::move(picked))
    , m_cancelled(std::move(cancelled))
{
    setObjectName(QStringLiteral("inline-state-picker"));
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(mark, this);
    label->setAlignment(Qt::AlignCenter);
    row->addWidget(label);

    const AppLocalizations &texts = l10n(parent);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("inline-state-menu"));
    auto *group = new QActionGroup(m_menu);
    const std::pair<TransactionState, QString> states[] = {{TransactionState::uncleared, texts.registerStateUncleared()},
        {TransactionState::cleared, texts.registerStateCleared()},
        {TransactionState::reconciled, texts.registerStateReconciled()}};
    // A row in a state outside these three opens the menu with nothing checked.
    for (const auto &[state, name] : states) {
        QAction *action = m_menu->addAction(name);
        action->setCheckable(true);
        action->setChecked(state == m_current);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, state = state] {
            // Set first, so that the check queued when the menu hides does not cancel a choice
            // already made.
            m_chosen = true;
            // Choosing the state the row already has saves nothing and ends like a cancel.
            if (state == m_current) {
                m_cancelled();
                return;
            }
            design::run(this, m_picked(state));
        });
        if (state == m_current)
            m_menu->setActiveAction(action);
    }
    // The menu hides before its choice is known; the choice comes first.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        // By the next turn of the event loop a triggered action has set m_chosen. If it is still
        // false, the menu was closed without a choice, as by Escape.
        QTimer::singleShot(0, this, [this] {
            if (!m_chosen)
                m_cancelled();
        });
    });
}

void InlineStatePicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_opened)
        return;
    // The menu opens once, on the first show; being shown again with its page does not bring it
    // back.
    m_opened = true;
    QTimer::singleShot(0, this, &InlineStatePicker::openMenu);
}

void InlineStatePicker::openMenu()
{
    // The cell may have been hidden between the show and this queued call. Setting m_chosen keeps
    // a later hide of the menu from cancelling a second time.
    if (!isVisible()) {
        m_chosen = true;
        m_cancelled();
        return;
    }
    m_menu->setMinimumWidth(width());
    // Placed so that the active action, the current state if it is listed, lies over the cell.
    m_menu->popup(mapToGlobal(QPoint(0, 0)), m_menu->activeAction());
}

} // namespace tl::ui
