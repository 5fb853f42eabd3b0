/*
 * Lets a day be typed into a line edit or picked from a dialog, and keeps the last accepted one in
 * m_date. Typing goes through typed(), which parses and checks the range; the button runs pick(),
 * which waits for pickDate and stores the answer through setDate. m_unreadable marks text that
 * does not stand for m_date and decides whether a focused entry may be rewritten. dateChanged
 * follows the user's input, while setDate itself emits nothing.
 */
#include "tl_design/date_field.h"

#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace tl::design {

DateField::DateField(DatePickerSettings settings, QDate first, QDate last, QWidget *parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_first(first)
    , m_last(last)
{
    const AppLocalizations &t = l10n(this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QStringLiteral("date-field-entry"));
    m_entry->setPlaceholderText(m_settings.entryHint);
    m_entry->setAccessibleDescription(m_settings.entryHint);
    m_entry->installEventFilter(this);
    grid->addWidget(m_entry, 0, 0);
    m_pick = new QToolButton(this);
    m_pick->setObjectName(QStringLiteral("date-field-pick"));
    m_pick->setIcon(icon(IconName::calendar, QColor::fromRgba(schemeOf(this).onSurfaceVariant)));
    m_pick->setToolTip(t.widgetsDatePickTitle());
    m_pick->setAccessibleName(t.widgetsDatePickTitle());
    m_pick->setAutoRaise(true);
    grid->addWidget(m_pick, 0, 1);
    m_problem = new QLabel(t.widgetsDateInvalid(), this);
    m_problem->setObjectName(QStringLiteral("date-field-problem"));
    m_problem->setProperty("tone", QStringLiteral("error"));
    m_problem->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    grid->addWidget(m_problem, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    // textEdited fires for the user's typing but not for setText, so a date written into the entry
    // does not come back through typed().
    connect(m_entry, &QLineEdit::textEdited, this, &DateField::typed);
    connect(m_pick, &QToolButton::clicked, this, [this] { run(this, pick()); });
}

void DateField::setSettings(DatePickerSettings settings)
{
    m_settings = std::move(settings);
    m_entry->setPlaceholderText(m_settings.entryHint);
    m_entry->setAccessibleDescription(m_settings.entryHint);
    // An entry with focus keeps its text, as the user may be halfway through a date.
    if (!m_entry->hasFocus() && m_date.isValid())
        m_entry->setText(m_settings.format ? m_settings.format(m_date) : m_date.toString(Qt::ISODate));
}

void DateField::setDate(QDate date)
{
    m_date = date;
    // Text being typed is left alone; it already reads as this day.
    if (m_entry->hasFocus() && !m_unreadable)
        return;
    m_entry->setText(m_settings.format ? m_settings.format(date) : date.toString(Qt::ISODate));
    m_unreadable = false;
    m_problem->hide();
}

// Without a parser no typed text reads. With a range of 2024-01-01 to 2024-12-31, typing
// 2025-01-01 shows the problem and leaves m_date at its former day. Text that reads as the day
// already held hides the problem but emits nothing.
void DateField::typed(const QString &text)
{
    const std::optional<QDate> day = m_settings.parse ? m_settings.parse(text) : std::nullopt;
    const bool reads = day && day->isValid() && *day >= m_first && *day <= m_last;
    m_unreadable = !reads;
    m_problem->setVisible(!reads);
    if (!reads || *day == m_date)
        return;
    m_date = *day;
    Q_EMIT dateChanged(m_date);
}

bool DateField::eventFilter(QObject *watched, QEvent *event)
{
    // A day that reads is written back in the user's own form on leaving.
    if (watched == m_entry && event->type() == QEvent::FocusOut && !m_unreadable && m_date.isValid())
        m_entry->setText(m_settings.format ? m_settings.format(m_date) : m_date.toString(Qt::ISODate));
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> DateField::pick()
{
    // The field can be destroyed while the dialog is open, so the guard is tested before any
    // member is touched again.
    const auto self = m_life.guard(this);
    auto picking = pickDate(this, m_settings, m_date.isValid() ? m_date : QDate::currentDate(), m_first, m_last);
    const std::optional<QDate> picked = co_await picking;
    if (!self || !picked)
        co_return;
    // setDate spares a focused entry unless it is marked unreadable; raising the flag makes it
    // write the text, and setDate then lowers it.
    m_unreadable = true; // the picked day replaces whatever was typed
    setDate(*picked);
    Q_EMIT dateChanged(*picked);
}

} // namespace tl::design
