/*
 * Builds the widgets the password dialogs are assembled from, checks new passwords and overwrites
 * secret text. A StepFrame stacks StepPages inside a dialog and lets only the page shown count for
 * the dialog's size, so a page has to be added before it is shown by its index. A scrolling page
 * measures its content again when it is shown or when something in it has grown. The wiping
 * functions work on Qt's implicitly shared strings: they take a reference, empty the widget, and
 * overwrite the characters if that reference is then the sole one.
 */
#include "dialog_parts.h"

#include "tl_design/entry_fields.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_secrets/password_bytes.h"

#include <sodium.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tl::ui::passwords {
namespace {

// The last reference to a text's characters, overwritten in place.
void zeroSole(QString &text)
{
    // data() on a shared string would first make a private copy, and the zeros would go there
    // while the shared characters stayed. So a text that something else still refers to is left
    // alone.
    if (text.isEmpty() || !text.isDetached())
        return;
    // size() counts UTF-16 units of two bytes, so a text of 12 units clears 24 bytes. A plain
    // memset just before the buffer is freed could be optimised away.
    sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
}

} // namespace

QLabel *textLine(const QString &text, const char *style, const char *tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QString::fromLatin1(style));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    label->setWordWrap(true);
    return label;
}

ErrorLine::ErrorLine(QWidget *parent)
    : QWidget(parent)
    , m_label(textLine({}, "bodySmall", "error", this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_label);
    hide();
}

void ErrorLine::setText(const std::optional<QString> &text)
{
    m_label->setText(text.value_or(QString()));
    setVisible(text.has_value());
    if (text)
        design::announce(m_label, *text, design::LiveRegion::assertive);
}

std::optional<QString> ErrorLine::text() const
{
    // isHidden() tells only whether this widget itself was hidden, so an error set while its page
    // is not on screen is still returned.
    if (isHidden())
        return std::nullopt;
    return m_label->text();
}

BusyRing::BusyRing(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusyRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, and a negative start turns clockwise: this draws
    // three quarters of a circle. The rectangle is inset by 1, half the pen's width, so the stroke
    // stays within the 16 pixels.
    painter.drawArc(QRectF(1, 1, 14, 14), -m_angle * 16, 270 * 16);
}

void BusyRing::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    m_angle = (m_angle + 30) % 360;
    update();
}

void BusyRing::showEvent(QShowEvent *)
{
    if (!m_timer)
        m_timer = startTimer(80);
}

// The timer runs only while the ring is shown; exchanging its id for 0 lets the next showEvent
// start a new one.
void BusyRing::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(std::exchange(m_timer, 0));
}

BusyButton::BusyButton(const QString &label, QWidget *parent)
    : QPushButton(label, parent)
    , m_label(label)
    , m_ring(new BusyRing(this))
{
    setProperty("buttonStyle", QStringLiteral("filled"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ring, 0, Qt::AlignCenter);
    m_ring->hide();
}

void BusyButton::setBusy(bool busy)
{
    // Without a change nothing is touched, so setBusy(false) on an idle button does not enable one
    // that was disabled for another reason.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // The width is held before the text goes, since the button could otherwise shrink to its empty
    // label.
    if (busy)
        setMinimumWidth(width());
    else
        setMinimumWidth(0);
    setText(busy ? QString() : m_label);
    setAccessibleName(m_label);
    m_ring->setVisible(busy);
    setEnabled(!busy);
}

namespace {

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    return textLine(text, "labelLarge", "variant", parent);
}

// The field under its caption, which names it for assistive technology too.
void placeUnder(QLabel *caption, QWidget *field, QVBoxLayout *into)
{
    field->setAccessibleName(caption->text());
    caption->setBuddy(field);
    into->addWidget(caption);
    into->addSpacing(4);
    into->addWidget(field);
}

} // namespace

design::PasswordField *passwordField(const QString &label, QVBoxLayout *into, QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    QLabel *caption = fieldLabel(label, parent);
    auto *field = new design::PasswordField(parent);
    field->setToggleLabels(texts.widgetsShowPassword(), texts.widgetsHidePassword());
    placeUnder(caption, field, into);
    return field;
}

QLineEdit *plainField(const QString &label, const QString &hint, QVBoxLayout *into, QWidget *parent)
{
    QLabel *caption = fieldLabel(label, parent);
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    placeUnder(caption, field, into);
    return field;
}

void wipeText(QLineEdit *field)
{
    if (!field)
        return;
    // This reference keeps the characters reachable after the field lets go of them; read after
    // clear(), the text would already be empty.
    QString held = field->text();
    {
        // No textChanged listener runs on account of the wiping.
        const QSignalBlocker quiet(field);
        field->clear();
    }
    zeroSole(held);
}

void wipeText(QLabel *label)
{
    if (!label)
        return;
    QString held = label->text();
    label->clear();
    zeroSole(held);
}

std::variant<QString, NewPassword> checkNewPassword(const QString &password, const QString &confirmation,
    const QString &mismatch, const AppLocalizations &texts,
    const std::function<std::optional<QString>()> &beforeBytes)
{
    // The checks stop at the first problem: a password of 7 code points gets the length sentence
    // even if the confirmation differs as well.
    if (normalizedPasswordLength(password) < 8)
        return texts.passwordsMinLength();
    if (password != confirmation)
        return mismatch;
    if (passwordSetTimeRefusal(password))
        return texts.passwordsUnknownCharacter();
    if (beforeBytes)
        if (std::optional<QString> problem = beforeBytes())
            return *problem;
    // passwordBytes throws for what it cannot encode. These exceptions become sentences, so a
    // caller handles them like the other refusals, through the variant.
    try {
        return NewPassword {passwordBytes(password), passwordMightRoundTripDifferently(password)};
    } catch (const PasswordTooLongFailure &) {
        return texts.passwordsTooLong();
    } catch (const UnpairedSurrogatePasswordFailure &) {
        return texts.passwordsUnknownCharacter();
    } catch (const EmptyPasswordFailure &) {
        return texts.passwordsMinLength();
    }
}

StepPage::StepPage(int width, bool scrolls, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto *body = new QWidget;
    m_body = body;
    body->setFixedWidth(width);
    m_content = new QVBoxLayout(body);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    if (scrolls) {
        auto *scroll = new QScrollArea(this);
        m_scroll = scroll;
        scroll->setWidget(body);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFixedWidth(width + 16);
        scroll->setMaximumHeight(520);
        layout->addWidget(scroll, 1);
    } else {
        body->setParent(this);
        layout->addWidget(body, 1);
    }
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch();
    layout->addLayout(m_buttons);
}

void StepPage::fit()
{
    if (!m_scroll)
        return;
    // Measured in the theme's fonts.
    m_body->ensurePolished();
    // Wrapped text is as tall as the fixed width makes it.
    const int height = m_content->hasHeightForWidth() ? m_content->totalHeightForWidth(m_body->minimumWidth())
                                                      : m_body->sizeHint().height();
    // Content 300 high gets a minimum of 300; content 700 high stops at 520 and the rest scrolls.
    m_scroll->setMinimumHeight(std::min(height, 520));
}

void StepPage::reveal(QWidget *widget)
{
    if (!m_scroll)
        return;
    // The order matters: the area is measured with the grown content, the dialog takes the new
    // size, and only then is it settled how far to scroll.
    fit();
    if (QWidget *dialog = window())
        dialog->adjustSize();
    m_scroll->ensureWidgetVisible(widget);
}

void StepPage::showEvent(QShowEvent *event)
{
    fit();
    QWidget::showEvent(event);
}

QPushButton *StepPage::addButton(QPushButton *button)
{
    button->setParent(this);
    m_buttons->addWidget(button);
    return button;
}

QPushButton *StepPage::addButton(const QString &label, const char *style)
{
    auto *button = new QPushButton(label, this);
    // Push buttons in a QDialog are auto-default, so Return in a field would also click one of
    // them besides emitting returnPressed.
    button->setAutoDefault(false);
    if (style)
        button->setProperty("buttonStyle", QString::fromLatin1(style));
    return addButton(button);
}

StepFrame::StepFrame(QDialog &dialog)
    : QObject(&dialog)
    , m_dialog(dialog)
    , m_title(textLine({}, "titleLarge", nullptr, &dialog))
    , m_pages(new QStackedWidget(&dialog))
{
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_title);
    layout->addWidget(m_pages);
}

int StepFrame::addPage(StepPage *page)
{
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return m_pages->addWidget(page);
}

// The index must be one that addPage returned, as the page is used without a null check.
void StepFrame::show(int index, const QString &title)
{
    // Only the page shown counts for the dialog's size.
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
            i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    page(index)->fit();
    m_pages->setCurrentIndex(index);
    m_title->setText(title);
    m_dialog.setWindowTitle(title);
    m_pages->adjustSize();
    m_dialog.adjustSize();
}

int StepFrame::current() const
{
    return m_pages->currentIndex();
}

QString StepFrame::title() const
{
    return m_title->text();
}

StepPage *StepFrame::page(int index) const
{
    // The cast holds because pages enter the stack through addPage, which takes only a StepPage.
    return static_cast<StepPage *>(m_pages->widget(index));
}

} // namespace tl::ui::passwords
