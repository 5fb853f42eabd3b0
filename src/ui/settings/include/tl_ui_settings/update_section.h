#pragma once

#include "tl_state/areas/service_cells.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl {
class AppLocalizations;
class Clock;
} // namespace tl

namespace tl::ui {

// The running application's version; none when the build carries none.
[[nodiscard]] std::optional<QString> installedVersion();

// "Check for updates now" with no cycle running, else what the cycle does.
[[nodiscard]] QString updateCheckButtonLabel(const AppLocalizations &texts, UpdatePhase phase);
// How long ago the feed was last checked, cut to whole units: "never",
// "just now" (a time in the future too), "{n}m ago", "{n}h ago", "{n}d ago".
[[nodiscard]] QString formatLastChecked(
    const AppLocalizations &texts, const std::optional<QDateTime> &at, const QDateTime &now);

// The updater's section, shown by the Software Update tab and by About: the
// installed version, an update ready on restart, the channel, the last
// check, the check and restart buttons and the notes that apply. It follows
// the updater's cells and holds nothing of its own.
class UpdateSection : public QWidget {
    Q_OBJECT
public:
    // The services and the clock outlive the section; the version is the
    // running one, none while unknown.
    UpdateSection(ServiceCells &services, const Clock &clock, std::optional<QString> runningVersion,
        QWidget *parent = nullptr);


private:
    void rebuild();

    ServiceCells &m_services;
    const Clock &m_clock;
    std::optional<QString> m_version;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
    QPushButton *m_check = nullptr;
    QPushButton *m_restart = nullptr;
};

} // namespace tl::ui
