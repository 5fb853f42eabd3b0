#pragma once

#include <QFont>
#include <QLabel>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tl {
class Clock;
class Timer;
} // namespace tl

class QLineEdit;

namespace tl::design {

// How urgently assistive technology reads a changed live region.
enum class LiveRegion { polite, assertive };

// Makes `text` the widget's accessible name and tells assistive technology
// that the region changed, so a screen reader reads it without a focus move.
void announce(QWidget *widget, const QString &text, LiveRegion urgency = LiveRegion::polite);

// Draws a field in its problem state (the error border) or back out of it.
void markInvalid(QWidget *field, bool invalid);

// One snack bar. A failure snack bar is one with the close control that stays
// until closed; transient notices have neither and close after 4 s.
struct SnackBar {
    QString text;
    bool showCloseIcon = false;
    bool persistent = false;
    // One action the bar offers ("Undo"); pressing it closes the bar first.
    QString actionLabel = {};
    std::function<void()> action = {};
    // How long a transient bar stays.
    std::chrono::milliseconds duration = std::chrono::seconds(4);

    [[nodiscard]] bool isFailure() const { return showCloseIcon && persistent; }
    [[nodiscard]] static SnackBar failure(const QString &text) { return {text, true, true}; }
    [[nodiscard]] static SnackBar notice(const QString &text) { return {text, false, false}; }
    [[nodiscard]] static SnackBar withAction(const QString &text, const QString &label,
        std::function<void()> action, std::chrono::milliseconds duration)
    {
        return {text, false, false, label, std::move(action), duration};
    }
};

// The snack bars of one window or dialog: one on screen, the rest queued.
// Lives on the UI thread; transient notices time out through the clock.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    explicit SnackBarHost(Clock &clock, QObject *parent = nullptr);
    ~SnackBarHost() override;

    // Queues a snack bar behind the one on screen; returns its id.
    int show(const SnackBar &bar);
    // Shows the failure unless the same text is already shown or queued here;
    // returns the new bar's id, or none when it was a repeat.
    std::optional<int> showFailureSnackBarOnce(const QString &message);
    [[nodiscard]] bool isShowingFailureSnackBar() const;
    // Hides a transient notice so another can be shown; a failure stays.
    void hideCurrentSnackBarUnlessFailure();
    // Hides the failure with exactly this text if it is the one on screen.
    void hideFailureSnackBar(const QString &message);
    // Closes the bar on screen (the user's close control) and shows the next.
    void hideCurrent();
    // Presses the action of the bar on screen: closes it, then runs the action.
    void triggerCurrentAction();

    [[nodiscard]] const SnackBar *current() const { return m_current ? &m_current->bar : nullptr; }

Q_SIGNALS:
    void currentChanged();

private:
    struct Entry {
        int id;
        SnackBar bar;
    };
    void promote();

    Clock &m_clock;
    int m_nextId = 1;
    std::optional<Entry> m_current;
    std::deque<Entry> m_queue;
    std::set<QString> m_pendingFailures;
    std::unique_ptr<Timer> m_timeout;
};

// The small error line under a field; hidden until it has something to say.
[[nodiscard]] QLabel *fieldErrorLine(QWidget *parent);
// A small wrapped line in the muted tone: a field's caption or a note under it.
[[nodiscard]] QLabel *mutedNote(const QString &text, QWidget *parent);
// Shows the text in the line, or hides the line while the text is empty.
void showOrHide(QLabel *line, const QString &text);

// A result that belongs to one field or section, in the error colour; takes no
// space while there is no message.
class InlineFailure : public QLabel {
    Q_OBJECT
public:
    explicit InlineFailure(QWidget *parent = nullptr);
    void setMessage(const std::optional<QString> &message);
};

// A success line in the primary colour that clears itself 4 s after it was
// shown. Setting the same message again changes nothing; a different one gets
// its own 4 s.
class InlineConfirmation : public QLabel {
    Q_OBJECT
public:
    explicit InlineConfirmation(Clock &clock, QWidget *parent = nullptr);
    ~InlineConfirmation() override;
    void setMessage(const std::optional<QString> &message);
    [[nodiscard]] std::optional<QString> shownText() const;

private:
    Clock &m_clock;
    std::optional<QString> m_message;
    std::unique_ptr<Timer> m_timer;
};

// One line that ends in an ellipsis when its room is too narrow for it,
// rather than pushing on its neighbours or being drawn over them. The whole
// text stays its accessible name, and its tooltip while it is cut. It asks
// for its whole text's width and accepts as little as the ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    [[nodiscard]] const QString &fullText() const noexcept { return m_full; }
    [[nodiscard]] bool isElided() const { return text() != m_full; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The widths the hints and the cut are made of, for the text and font
    // they were measured in.
    struct Measured {
        QString text;
        QFont font;
        qreal dpi = 0;
        int full = 0;
        int ellipsis = 0;
    };
    const Measured &measured() const;
    void showElided();

    QString m_full;
    mutable std::optional<Measured> m_measured;
};

// The live line under an input that says how its text was understood. It
// keeps its 20 px while it has nothing to say, so the form does not jump.
class UnderstoodLine : public ElidedLabel {
    Q_OBJECT
public:
    using Describe = std::function<std::optional<QString>(const QString &)>;
    UnderstoodLine(QLineEdit *field, Describe describe, QWidget *parent = nullptr);
    void setDescribe(Describe describe);
    // Describes the field's text again (after what describe reads changed).
    void refresh();
    [[nodiscard]] const std::optional<QString> &line() const noexcept { return m_line; }

private:
    QLineEdit *m_field;
    Describe m_describe;
    std::optional<QString> m_line;
};

} // namespace tl::design
