/*
 * Feedback for the person: a queue of snack bars, inline messages that show or hide with their
 * text, and labels that cut long text with an ellipsis. SnackBarHost holds one current bar and a
 * queue; closing the current one, by hand, action or timeout, goes through hideCurrent, which
 * promotes the next and signals the change. The inline widgets pass their text to announce, so
 * that a screen reader hears what appears on screen.
 */
#include "tl_design/feedback.h"

#include "tl_core/time/clock.h"

#include <QAccessible>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStyle>

#include <chrono>

namespace tl::design {

using namespace std::chrono_literals;

void announce(QWidget *widget, const QString &text, LiveRegion urgency)
{
    // The name is set even when no screen reader runs, so one started later still finds it; only
    // the events are skipped.
    widget->setAccessibleName(text);
    if (text.isEmpty() || !QAccessible::isActive())
        return;
    QAccessibleEvent changed(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    if (urgency == LiveRegion::assertive) {
        QAccessibleEvent alert(widget, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void markInvalid(QWidget *field, bool invalid)
{
    // An unset property reads as false, so a field that was never marked returns here on false and
    // is spared the costly restyling.
    if (field->property("invalid").toBool() == invalid)
        return;
    field->setProperty("invalid", invalid);
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

SnackBarHost::SnackBarHost(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

SnackBarHost::~SnackBarHost() = default;

int SnackBarHost::show(const SnackBar &bar)
{
    const int id = m_nextId++;
    m_queue.push_back({id, bar});
    if (!m_current)
        promote();
    return id;
}

std::optional<int> SnackBarHost::showFailureSnackBarOnce(const QString &message)
{
    // The set holds failures that are showing or still queued, so a repeated message is refused
    // until hideCurrent has closed the first one.
    if (!m_pendingFailures.insert(message).second)
        return std::nullopt;
    return show(SnackBar::failure(message));
}

bool SnackBarHost::isShowingFailureSnackBar() const
{
    return m_current && m_current->bar.isFailure();
}

void SnackBarHost::hideCurrentSnackBarUnlessFailure()
{
    if (m_current && !m_current->bar.isFailure())
        hideCurrent();
}

void SnackBarHost::hideFailureSnackBar(const QString &message)
{
    if (isShowingFailureSnackBar() && m_current->bar.text == message)
        hideCurrent();
}

void SnackBarHost::hideCurrent()
{
    if (!m_current)
        return;
    // Dropped before the next bar comes up, or the old timer could close that one early. It also
    // leaves a persistent bar without a timer, since promote starts none for it.
    m_timeout.reset();
    if (m_current->bar.isFailure())
        m_pendingFailures.erase(m_current->bar.text);
    m_current.reset();
    promote();
}

void SnackBarHost::triggerCurrentAction()
{
    if (!m_current || !m_current->bar.action)
        return;
    // Copied because hideCurrent destroys the bar that owns it. The action runs last, when the
    // host is settled, so it can show a bar of its own.
    const std::function<void()> action = m_current->bar.action;
    hideCurrent();
    action();
}

void SnackBarHost::promote()
{
    if (!m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_current->bar.persistent)
            m_timeout = m_clock.startTimer(m_current->bar.duration, [this] { hideCurrent(); });
    }
    // Sent with an empty queue too: that is how listeners learn that no bar is left.
    Q_EMIT currentChanged();
}

QLabel *fieldErrorLine(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("tone", QStringLiteral("error"));
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

QLabel *mutedNote(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setWordWrap(true);
    return label;
}

void showOrHide(QLabel *line, const QString &text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

InlineFailure::InlineFailure(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
    setProperty("textStyle", QStringLiteral("bodyMedium"));
    setProperty("tone", QStringLiteral("error"));
    setContentsMargins(0, 8, 0, 0);
    // A long sentence wraps inside the width the rest of the form sets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setVisible(false);
}

void InlineFailure::setMessage(const std::optional<QString> &message)
{
    const bool shown = message && !message->isEmpty();
    setText(shown ? *message : QString());
    setVisible(shown);
    announce(this, text(), LiveRegion::assertive);
}

InlineConfirmation::InlineConfirmation(Clock &clock, QWidget *parent)
    : QLabel(parent)
    , m_clock(clock)
{
    setWordWrap(true);
    setProperty("textStyle", QStringLiteral("bodyMedium"));
    setProperty("tone", QStringLiteral("primary"));
    setContentsMargins(0, 8, 0, 0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setVisible(false);
}

InlineConfirmation::~InlineConfirmation() = default;

void InlineConfirmation::setMessage(const std::optional<QString> &message)
{
    // m_message keeps the last value even after the timer has hidden the line, so showing the same
    // sentence again takes a different value, such as nullopt, in between.
    if (message == m_message)
        return;
    m_message = message;
    // Ends the earlier message's countdown; otherwise a message set 3 seconds after another would
    // vanish after 1 second instead of 4.
    m_timer.reset();
    const bool shown = message && !message->isEmpty();
    setText(shown ? *message : QString());
    setVisible(shown);
    announce(this, text());
    if (shown)
        m_timer = m_clock.startTimer(4s, [this] {
            setText(QString());
            setVisible(false);
            setAccessibleName(QString());
            m_timer.reset();
        });
}

std::optional<QString> InlineConfirmation::shownText() const
{
    if (text().isEmpty())
        return std::nullopt;
    return text();
}

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    // m_full is the text that counts; the QLabel's own text may be the cut form. Measuring,
    // tooltip and accessible name therefore use m_full.
    m_full = text;
    setAccessibleName(m_full);
    // Until it is shown its width is not yet the layout's; showing sends the
    // resize that cuts it.
    if (isVisible())
        showElided();
    else
        QLabel::setText(m_full);
    updateGeometry();
}

// Both hints and the cut ask for the whole text's width, and a layout asks
// for the hints on every pass: each text is measured once in each font.
const ElidedLabel::Measured &ElidedLabel::measured() const
{
    const QFontMetrics metrics = fontMetrics();
    // The resolution is part of the key because the same font has other pixel widths on a screen
    // with another dpi.
    if (!m_measured || m_measured->text != m_full || m_measured->font != font()
        || m_measured->dpi != metrics.fontDpi())
        m_measured = Measured {.text = m_full,
            .font = font(),
            .dpi = metrics.fontDpi(),
            .full = metrics.horizontalAdvance(m_full),
            .ellipsis = metrics.horizontalAdvance(QStringLiteral("\u2026"))};
    return *m_measured;
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int margin = 2 * this->margin() + m.left() + m.right();
    // Asks for the whole text's width. A hint taken from the cut text would keep the label narrow
    // even when there is room again.
    return {measured().full + margin, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int margin = 2 * this->margin() + m.left() + m.right();
    const Measured &widths = measured();
    // The label may shrink to the ellipsis, but a text narrower than that needs only itself:
    // widths 5 and 9 give 5, widths 200 and 9 give 9.
    return {std::min(widths.full, widths.ellipsis) + margin, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showElided();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        showElided();
        updateGeometry();
    }
}

void ElidedLabel::showElided()
{
    // contentsRect already leaves out the contents margins, so only margin() is taken off, once
    // per side. A label 200 wide with a left contents margin of 12 and margin() 0 has room for
    // 188.
    const int room = std::max(0, contentsRect().width() - 2 * margin());
    // The whole text in the width it asked for: the ellipsis's own measure
    // can differ by a fraction of a pixel.
    const QString shown = measured().full <= room
        ? m_full
        : fontMetrics().elidedText(m_full, Qt::ElideRight, room);
    QLabel::setText(shown);
    setToolTip(shown != m_full ? m_full : QString());
}

UnderstoodLine::UnderstoodLine(QLineEdit *field, Describe describe, QWidget *parent)
    : ElidedLabel(parent)
    , m_field(field)
    , m_describe(std::move(describe))
{
    setProperty("textStyle", QStringLiteral("bodySmall"));
    setProperty("tone", QStringLiteral("variant"));
    // The height stays the same with or without text, so the form doesn't jump while the person
    // types.
    setFixedHeight(20);
    setContentsMargins(12, 0, 0, 0);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // textChanged also fires for setText, so the line follows values set by code as well as
    // typing.
    connect(field, &QLineEdit::textChanged, this, &UnderstoodLine::refresh);
    refresh();
}

void UnderstoodLine::setDescribe(Describe describe)
{
    m_describe = std::move(describe);
    refresh();
}

void UnderstoodLine::refresh()
{
    std::optional<QString> line = m_describe ? m_describe(m_field->text()) : std::nullopt;
    if (line && line->isEmpty())
        line.reset();
    // Compared before m_line is overwritten. Typing that leaves the description the same is not
    // announced again; an empty description was turned into none above, so the two count as equal.
    const bool changed = line != m_line;
    m_line = std::move(line);
    setFullText(m_line.value_or(QString()));
    if (changed)
        announce(this, m_line.value_or(QString()));
}

} // namespace tl::design
