/*
 * Shows whether reminders can fire: a status line, a button to enable them and a notice with more
 * detail. showCapability() derives all three from the one shared capability value, once at
 * construction and again whenever the subscription reports a change. The button only starts the
 * disclosure and the permission request; its handler changes nothing in the section itself.
 */
#include "tl_ui_schedules/reminder_section.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/info_notice.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/reminders.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

using Capability = schedule::ReminderNotificationCapability;

QString statusText(const RemindersTexts &texts, Capability capability)
{
    switch (capability) {
    case Capability::available:
        return texts.remindersEnabled();
    case Capability::notRequested:
        return texts.remindersNotYetEnabled();
    case Capability::denied:
        return texts.remindersDeclined();
    case Capability::unavailable:
        return texts.remindersUnavailable();
    case Capability::notInstalled:
        return texts.remindersNotInstalled();
    }
    return {};
}

// The freedesktop service either answers or not, and asks no question of
// its own, so "available" needs no caveat about delivery here.
QString noticeText(const AppLocalizations &main, const RemindersTexts &texts, Capability capability)
{
    // The notice is for states the enable button is not offered in and that need explaining. The
    // other two give an empty text, which showCapability() takes as the sign to hide the notice.
    switch (capability) {
    case Capability::denied:
        return texts.remindersDeclinedNotice();
    case Capability::unavailable:
        return texts.remindersUnavailableNotice();
    case Capability::notInstalled:
        // This wording is shared with the schedule form's notice, which takes it from the main
        // texts, hence the second set of texts passed in.
        return reminderWontFireText(main, capability);
    case Capability::available:
    case Capability::notRequested:
        break;
    }
    return {};
}

} // namespace

ReminderSection::ReminderSection(schedule::ReminderCapability &reminders, QWidget *parent)
    : QWidget(parent)
    , m_reminders(reminders)
{
    setObjectName(QStringLiteral("reminder-section"));
    const RemindersTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *line = new QGridLayout;
    auto *label = new QLabel(texts.remindersStatus(), this);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setFixedWidth(100);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("reminder-status"));
    line->addWidget(label, 0, 0);
    line->addWidget(m_status, 0, 1);
    line->setColumnStretch(1, 1);
    column->addLayout(line);
    m_enable = new QPushButton(texts.remindersEnable(), this);
    m_enable->setObjectName(QStringLiteral("reminder-enable"));
    m_enable->setProperty("buttonStyle", QStringLiteral("outlined"));
    column->addWidget(m_enable, 0, Qt::AlignLeft);
    m_notice = new design::InfoNotice(QString(), this);
    m_notice->setObjectName(QStringLiteral("reminder-notice"));
    column->addWidget(m_notice);
    QLabel *explanation = design::mutedNote(texts.remindersExplanation(), this);
    column->addWidget(explanation);
    connect(m_enable, &QPushButton::clicked, this,
        [this] { design::run(this, requestReminderPermissionWithDisclosure(this, m_reminders)); });

    // Watched by hand rather than bound: a failed check is a status here, not a failure view.
    m_watch = m_reminders.capability().subscribe([this] { showCapability(); });
    // The first fill: status, button and notice are not set up before this, so it does not wait
    // for a change to arrive.
    showCapability();
}

void ReminderSection::showCapability()
{
    const RemindersTexts words(l10n(this));
    // `known` points into this local copy, so the copy has to live until the end of the method.
    const AsyncValue<Capability> value = m_reminders.capability().value();
    const Capability *known = value.dataOrNull();
    // Loading is tested before the data, so a value being loaded reads as checking even if it
    // still holds data. Neither loading nor data means the check failed. The button and the notice
    // go by the data alone.
    m_status->setText(value.isLoading() ? words.remindersChecking()
            : known                     ? statusText(words, *known)
                                        : words.remindersCouldNotCheck());
    m_enable->setVisible(known && *known == Capability::notRequested);
    const QString notice = known ? noticeText(l10n(this), words, *known) : QString();
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

} // namespace tl::ui
