/*
 * Shows how the application's updates stand: the installed version, a version waiting for a
 * restart, the last check, and buttons to check now or to restart. The constructor binds two
 * service cells, and the callback of either runs rebuild(), which reads both cells and replaces
 * the whole body. The buttons fetch their action from updateActions() when pressed, so the section
 * starts work but learns of its outcome only through the cells. The free functions turn version,
 * phase and time into text and keep no state.
 */
#include "tl_ui_settings/update_section.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/color_scheme.h"
#include "tl_design/icons.h"
#include "tl_design/info_notice.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_settings_version.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

// TL_APP_VERSION has to be a string literal, because QStringLiteral works on it at compile time.
// Without the macro the result is nullopt, for which rebuild() shows its unknown-version text.
std::optional<QString> installedVersion()
{
#ifdef TL_APP_VERSION
    return QStringLiteral(TL_APP_VERSION);
#else
    return std::nullopt;
#endif
}

QString updateCheckButtonLabel(const AppLocalizations &texts, UpdatePhase phase)
{
    switch (phase) {
    case UpdatePhase::idle:
        return texts.settingsUpdateCheckNow();
    case UpdatePhase::downloading:
        return texts.settingsUpdateDownloading();
    case UpdatePhase::verifying:
        return texts.settingsUpdateVerifying();
    // checking leaves the switch rather than returning inside it, so the function ends in a return
    // on every path. There is no default label, so a compiler can still warn when a new phase is
    // not handled.
    case UpdatePhase::checking:
        break;
    }
    return texts.settingsUpdateChecking();
}

QString formatLastChecked(
    const AppLocalizations &texts, const std::optional<QDateTime> &at, const QDateTime &now)
{
    if (!at)
        return texts.settingsUpdateNever();
    // secsTo is negative when at lies after now, as when the clock was set back. That is below 60
    // too and reads as just now.
    const qint64 seconds = at->secsTo(now);
    if (seconds < 60)
        return texts.commonJustNow();
    // Every division drops its remainder: 3599 seconds are 59 minutes, and 7199 seconds are 119
    // minutes and then 1 hour.
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return texts.commonAgoMinutes(int(minutes));
    const qint64 hours = minutes / 60;
    // 23 hours still read as hours; 24 to 47 hours are 1 day, since 47 / 24 truncates to 1.
    return hours > 23 ? texts.commonAgoDays(int(hours / 24)) : texts.commonAgoHours(int(hours));
}

UpdateSection::UpdateSection(
    ServiceCells &services, const Clock &clock, std::optional<QString> runningVersion, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_clock(clock)
    , m_version(std::move(runningVersion))
{
    setObjectName(QStringLiteral("update-section"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Both callbacks ignore their argument because rebuild() reads both cells itself, so a change
    // in one is shown together with the current value of the other. m_column has to exist before
    // the bindings, since rebuild() adds the body to it.
    design::bind(this, m_services.updateStatus(), [this](const UpdateStatus &) { rebuild(); });
    design::bind(
        this, m_services.updateReadyVersion(), [this](const std::optional<QString> &) { rebuild(); });
}

void UpdateSection::rebuild()
{
    const AppLocalizations &texts = l10n(this);
    const UpdateStatus status = m_services.updateStatus().value();
    const std::optional<QString> ready
        = status.enabled ? m_services.updateReadyVersion().value() : std::nullopt;
    // Rebuilt whole on every change: it holds no state of its own. A press
    // may be what changed the status, so the old body is retired, not deleted.
    if (m_body)
        design::retireWidget(m_body);
    // Both buttons belonged to the retired body. They are cleared here because not every path
    // makes new ones: the branch for updates turned off creates neither, and m_restart needs a
    // ready version.
    m_check = nullptr;
    m_restart = nullptr;
    m_body = new QWidget(this);
    m_column->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const design::ColorScheme scheme = design::schemeOf(this);

    if (!status.enabled) {
        auto *off = new QLabel(texts.settingsUpdateOff(), m_body);
        off->setObjectName(QStringLiteral("update-off"));
        off->setProperty("tone", QStringLiteral("muted"));
        off->setWordWrap(true);
        column->addWidget(off);
        return;
    }

    auto *pairs = new QGridLayout;
    pairs->setHorizontalSpacing(12);
    pairs->setColumnMinimumWidth(0, 96);
    pairs->setColumnStretch(1, 1);
    // Appends one row. The row number is read once, before either label is added, so both land in
    // the same row. The value takes the label's text as its accessible name, which ties the two
    // together for assistive tools.
    const auto pair = [this, pairs](const QString &label, const QString &value, const char *name) {
        const int row = pairs->rowCount();
        auto *key = new QLabel(label, m_body);
        key->setProperty("textStyle", QStringLiteral("bodySmall"));
        key->setProperty("tone", QStringLiteral("muted"));
        auto *shown = new QLabel(value, m_body);
        shown->setObjectName(QString::fromLatin1(name));
        shown->setWordWrap(true);
        shown->setAccessibleName(label);
        pairs->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
        pairs->addWidget(shown, row, 1);
    };
    pair(texts.settingsUpdateInstalled(), m_version.value_or(texts.settingsUpdateVersionUnknown()),
        "update-installed");
    if (ready)
        pair(texts.settingsUpdateAvailable(), texts.settingsUpdateReadyOnRestart(*ready), "update-available");
    pair(texts.settingsUpdateChannel(), texts.settingsUpdateChannelStable(), "update-channel");
    pair(texts.settingsUpdateLastChecked(), formatLastChecked(texts, status.lastCheckedAt, m_clock.now()),
        "update-last-checked");
    column->addLayout(pairs);

    auto *buttons = new QHBoxLayout;
    const bool running = status.phase != UpdatePhase::idle;
    m_check = new QPushButton(updateCheckButtonLabel(texts, status.phase), m_body);
    m_check->setObjectName(QStringLiteral("update-check"));
    if (!running)
        m_check->setIcon(design::icon(design::IconName::refresh, QColor::fromRgba(scheme.primary)));
    // Enabled only when no cycle runs, no version is already waiting for a restart, and a
    // runOneCycle action is set.
    m_check->setEnabled(!running && !ready && m_services.updateActions().runOneCycle);
    connect(m_check, &QPushButton::clicked, this, [this] {
        // The action is fetched at the press, not captured when the button was built, so a
        // replaced or removed one is respected. run is a local copy and stays alive through the
        // call, even if the call leads to a rebuild.
        if (const auto run = m_services.updateActions().runOneCycle)
            run();
    });
    if (running) {
        // The busy mark in the icon's place while a cycle runs.
        auto *busy = new design::JobProgressLine(m_body);
        busy->setObjectName(QStringLiteral("update-busy"));
        busy->setFixedSize(16, 16);
        busy->setBusy(true);
        buttons->addWidget(busy);
    }
    buttons->addWidget(m_check);
    if (ready) {
        m_restart = new QPushButton(texts.settingsUpdateRestart(), m_body);
        m_restart->setObjectName(QStringLiteral("update-restart"));
        m_restart->setProperty("buttonStyle", QStringLiteral("filled"));
        m_restart->setIcon(design::icon(design::IconName::refresh, QColor::fromRgba(scheme.onPrimary)));
        // Depends on the action alone; the phase does not matter, so a restart can be offered
        // while the check button is disabled.
        m_restart->setEnabled(bool(m_services.updateActions().restartToUpdate));
        connect(m_restart, &QPushButton::clicked, this, [this] {
            if (const auto restart = m_services.updateActions().restartToUpdate)
                restart();
        });
        buttons->addWidget(m_restart);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The three flags are independent, so up to three notes can show at once, in this order. They
    // share one object name and cannot be told apart by it.
    const std::pair<bool, QString> notes[]
        = {{status.signatureFailure, texts.settingsUpdateSignatureFailure()},
            {status.stale, texts.settingsUpdateStale()},
            {status.installFailure, texts.settingsUpdateInstallFailure()}};
    for (const auto &[applies, text] : notes)
        if (applies) {
            auto *note = new design::InfoNotice(text, m_body);
            note->setObjectName(QStringLiteral("update-note"));
            column->addWidget(note);
        }
}

} // namespace tl::ui
