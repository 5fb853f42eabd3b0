/*
 * Offers a calendar and a text entry for choosing one day, and wraps them in a coroutine that
 * yields the day or nothing. The calendar's selection holds the answer: readEntry moves it when
 * typed text parses and lies in range, and writeEntry copies it into the entry when the calendar
 * itself changes it. pickDate opens the dialog, waits for dialogEnd and reads that selection. The
 * helpers build settings from a date pattern and keep an earlier time of day when the day did not
 * change.
 */
#include "tl_design/date_picker.h"
#include "tl_design/dialog_end.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QPointer>

#include <QCalendarWidget>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::design {

DatePickerDialog::DatePickerDialog(DatePickerSettings settings, QDate initial, QDate first, QDate last,
    const QString &helpText, QWidget *parent)
    : QDialog(parent)
    , m_settings(std::move(settings))
    , m_calendar(new QCalendarWidget(this))
    , m_entry(new QLineEdit(this))
    , m_problem(new QLabel(this))
    , m_ok(nullptr)
{
    const AppLocalizations &texts = l10n(parent);
    setWindowTitle(helpText.isEmpty() ? texts.widgetsDatePickTitle() : helpText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    if (!helpText.isEmpty()) {
        auto *heading = new QLabel(helpText, this);
        heading->setProperty("textStyle", QStringLiteral("labelLarge"));
        layout->addWidget(heading);
    }
    m_entry->setPlaceholderText(m_settings.entryHint);
    m_entry->setAccessibleName(texts.widgetsDateEntry());
    m_entry->setAccessibleDescription(m_settings.entryHint);
    layout->addWidget(m_entry);
    m_problem->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_problem->setProperty("tone", QStringLiteral("error"));
    m_problem->setVisible(false);
    layout->addWidget(m_problem);

    // The range goes in before the selection, so the initial day is held to it.
    m_calendar->setDateRange(first, last);
    if (m_settings.firstWeekday)
        m_calendar->setFirstDayOfWeek(*m_settings.firstWeekday);
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setSelectedDate(initial);
    m_calendar->setAccessibleName(texts.widgetsDatePickTitle());
    layout->addWidget(m_calendar);

    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(texts.widgetsOk(), QDialogButtonBox::AcceptRole);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    m_ok->setProperty("buttonStyle", QStringLiteral("filled"));
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DatePickerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DatePickerDialog::reject);

    const auto writeEntry = [this] {
        if (m_settings.format)
            m_entry->setText(m_settings.format(m_calendar->selectedDate()));
        m_problem->setVisible(false);
    };
    // Called once by hand, because the initial day was selected before selectionChanged was
    // connected.
    writeEntry();
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, writeEntry);
    connect(m_calendar, &QCalendarWidget::activated, this, &DatePickerDialog::accept);
    connect(m_entry, &QLineEdit::textEdited, this, &DatePickerDialog::readEntry);
    m_calendar->setFocus();
}

// Both ends of the range count as fitting. With 2024-03-01 to 2024-03-31, typing 2024-04-01 shows
// the problem, disables OK and leaves the selection where it was. Blank text disables OK as well
// but shows no problem, since nothing wrong has been typed yet.
void DatePickerDialog::readEntry()
{
    const std::optional<QDate> typed = m_settings.parse ? m_settings.parse(m_entry->text()) : std::nullopt;
    const bool fits = typed && *typed >= m_calendar->minimumDate() && *typed <= m_calendar->maximumDate();
    if (fits) {
        // Without the blocker, selectionChanged would run writeEntry and reformat the text under
        // the user's cursor.
        const QSignalBlocker quiet(m_calendar);
        m_calendar->setSelectedDate(*typed);
    }
    m_problem->setText(l10n(this).widgetsDateInvalid());
    m_problem->setVisible(!fits && !m_entry->text().trimmed().isEmpty());
    m_ok->setEnabled(fits);
}

void DatePickerDialog::showEvent(QShowEvent *event)
{
    // Colours are fetched at each showing rather than once in the constructor, where the dialog
    // has not been shown yet.
    restyle();
    QDialog::showEvent(event);
}

// The month grid draws its header, weekends and arrows itself: from the theme.
void DatePickerDialog::restyle()
{
    const ColorScheme s = schemeOf(this);
    QTextCharFormat header;
    header.setForeground(QColor::fromRgba(s.onSurfaceVariant));
    header.setBackground(QColor::fromRgba(s.surfaceContainer));
    m_calendar->setHeaderTextFormat(header);
    QTextCharFormat day;
    day.setForeground(QColor::fromRgba(s.onSurface));
    // QCalendarWidget paints weekends red unless given a format, so both days get the ordinary
    // text colour.
    for (const Qt::DayOfWeek weekend : {Qt::Saturday, Qt::Sunday})
        m_calendar->setWeekdayTextFormat(weekend, day);
    const QColor arrows = QColor::fromRgba(s.onSurfaceVariant);
    // The arrows are Qt's own child buttons, found by their internal names; if a name is not
    // found, that button keeps its icon. In right-to-left layouts the previous month lies to the
    // right, so the chevrons swap.
    if (auto *previous = m_calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth")))
        previous->setIcon(icon(
            layoutDirection() == Qt::RightToLeft ? IconName::chevronRight : IconName::chevronLeft, arrows));
    if (auto *next = m_calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(icon(
            layoutDirection() == Qt::RightToLeft ? IconName::chevronLeft : IconName::chevronRight, arrows));
}

QDate DatePickerDialog::selectedDate() const
{
    return m_calendar->selectedDate();
}

// The calendar's activated signal comes here without passing the OK button, so the button's state
// is checked again.
void DatePickerDialog::accept()
{
    if (!m_ok->isEnabled())
        return;
    QDialog::accept();
}

// Builds hint and parser from one pattern, so they agree: "dd.MM.yyyy" gives the hint
// "dd.mm.yyyy", reads " 05.03.2024 " after trimming, and refuses "31.02.2024" because no such day
// exists. The caller's format should write the same pattern, or the entry will hold text the
// parser rejects.
DatePickerSettings typedDateSettings(const QString &pattern, std::function<QString(QDate)> format)
{
    return {.firstWeekday = std::nullopt,
        .entryHint = pattern.toLower(),
        .format = std::move(format),
        .parse = [pattern](const QString &text) -> std::optional<QDate> {
            const QDate d = QDate::fromString(text.trimmed(), pattern);
            return d.isValid() ? std::optional(d) : std::nullopt;
        }};
}

QCoro::Task<std::optional<QDate>> pickDate(
    QWidget *parent, DatePickerSettings settings, QDate initial, QDate first, QDate last, QString helpText)
{
    QPointer<DatePickerDialog> dialog
        = new DatePickerDialog(std::move(settings), initial, first, last, helpText, parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // Not deleted on close: it is read after it finished, then goes.
    const int result = co_await dialogEnd(dialog.data());
    // The result can outlive the dialog, but the selection cannot, so a destroyed dialog gives no
    // day even after an accept.
    if (!dialog)
        co_return std::nullopt;
    const QDate picked = dialog->selectedDate();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return picked;
}

// Keeps the earlier time when the day stays the same: with 2024-05-03 14:30 before, picking
// 2024-05-03 00:00 returns 14:30, while picking 2024-05-04 00:00 returns that value as it is.
QDateTime pickedDay(const QDateTime &picked, const std::optional<QDateTime> &previous)
{
    if (!previous)
        return picked;
    return picked.date() == previous->date() ? *previous : picked;
}

} // namespace tl::design
