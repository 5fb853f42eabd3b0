#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/amount_entry.h"
#include "tl_design/date_picker.h"
#include "tl_state/register_inline_commit.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QListWidget;
class QMenu;

namespace tl::ui {

// How an editor handed its value in: Enter, Tab, Shift+Tab, or the focus
// left it.
enum class InlineCommit { enter, tab, backtab, blur };

// What the register gives an in-cell editor.
struct InlineCellEditorRequest {
    QString initialText;
    // Nothing: the edit is finished and the register has closed the editor.
    // A message (maybe empty): the value was not taken; the editor stays
    // open with its text, except after blur.
    std::function<QCoro::Task<std::optional<QString>>(InlineValue, InlineCommit)> onCommit;
    std::function<void()> onCancel;
    // True in the first moments after opening, when a focus loss comes from
    // the double click that opened the editor rather than from the user.
    std::function<bool()> recentlyOpened;
};

// A one-line in-cell editor: the whole text selected at first, Enter, Tab
// and Shift+Tab hand it in, Escape cancels; one value at a time, and no key
// it leaves unhandled reaches the grid.
class InlineLineEditor : public QLineEdit {
    Q_OBJECT
public:
    InlineLineEditor(InlineCellEditorRequest request, QWidget *parent);
    [[nodiscard]] bool done() const noexcept { return m_done; }
    [[nodiscard]] bool busy() const noexcept { return m_busy; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // The value for the text, or none with the editor kept open.
    [[nodiscard]] virtual std::optional<InlineValue> valueOf(const QString &text) { return text; }
    // Keys a kind of editor takes first; true when handled.
    virtual bool handleKey(QKeyEvent *) { return false; }
    // A message that kept the editor open.
    virtual void keepOpen(const QString &) { }
    virtual void focusChanged() { }
    void commit(InlineCommit how, std::optional<InlineValue> value = std::nullopt);
    void cancel();
    // While a dialog of the editor's own has the focus.
    bool m_holdFocus = false;

private:
    QCoro::Task<void> hand(InlineValue value, InlineCommit how);

    InlineCellEditorRequest m_request;
    bool m_done = false;
    bool m_busy = false;
    bool m_appeared = false;
    LifeGuard m_life;
};

// Typed text for the number and comment, an amount for withdrawal and
// deposit (digits and marks only, arithmetic worked out when handed in).
class InlineTextEditor final : public InlineLineEditor {
    Q_OBJECT
public:
    InlineTextEditor(InlineCellEditorRequest request, bool amount, QWidget *parent);
};

// The day in the user's date order, typed or picked from the calendar.
class InlineDateEditor final : public InlineLineEditor {
    Q_OBJECT
public:
    InlineDateEditor(InlineCellEditorRequest request, QDate initial, design::DatePickerSettings settings, QWidget *parent);
    // Opens the calendar; a picked day is handed in at once.
    QCoro::Task<void> pickFromCalendar();

protected:
    [[nodiscard]] std::optional<InlineValue> valueOf(const QString &text) override;

private:
    [[nodiscard]] std::optional<QDate> parsed(const QString &text) const;

    design::DatePickerSettings m_settings;
    QDate m_initial;
    LifeGuard m_life; // last: ends before the members above go
};

// A payee or category with the existing names offered under it as they
// match the text.
class InlineNameEditor final : public InlineLineEditor {
    Q_OBJECT
public:
    InlineNameEditor(InlineCellEditorRequest request, QString field, QString label, QWidget *parent);
    ~InlineNameEditor() override;
    // The names to offer, in the order to offer them; none while loading.
    void setNames(QStringList names);
    [[nodiscard]] QStringList suggestions() const;
    [[nodiscard]] int highlighted() const noexcept { return m_highlight; }
    [[nodiscard]] QFrame *panel() const { return m_panel; }
    [[nodiscard]] QString errorText() const { return m_error; }

protected:
    [[nodiscard]] std::optional<InlineValue> valueOf(const QString &text) override;
    bool handleKey(QKeyEvent *event) override;
    void keepOpen(const QString &message) override;
    void focusChanged() override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void pick(int index);
    void setError(const QString &error);

    QString m_field;
    QStringList m_names;
    QStringList m_shown;
    int m_highlight = -1;
    QString m_error;
    QPointer<QFrame> m_panel;
    QLabel *m_errorLine = nullptr;
    QListWidget *m_list = nullptr;
};

// The state mark with a menu of the three states laid over the cell at once.
class InlineStatePicker final : public QWidget {
    Q_OBJECT
public:
    InlineStatePicker(TransactionState current, QString mark,
        std::function<QCoro::Task<void>(TransactionState)> picked, std::function<void()> cancelled, QWidget *parent);
    [[nodiscard]] QMenu *menu() const { return m_menu; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void openMenu();

    TransactionState m_current;
    std::function<QCoro::Task<void>(TransactionState)> m_picked;
    std::function<void()> m_cancelled;
    QMenu *m_menu = nullptr;
    bool m_opened = false;
    bool m_chosen = false;
};

} // namespace tl::ui
