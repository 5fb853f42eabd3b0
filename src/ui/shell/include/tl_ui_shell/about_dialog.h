#pragma once

#include "tl_design/color_scheme.h"
#include "tl_design/icons.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QToolButton>

#include <optional>

class QListWidget;
class QVariantAnimation;

namespace tl {
class AppLocalizations;
class Clock;
class ServiceCells;
} // namespace tl

namespace tl::ui {

// The running application's version; none when the build carries none.
[[nodiscard]] std::optional<QString> runningVersion();
// "v0.1.0 — local-first personal finance", or without the version when it is unknown.
[[nodiscard]] QString aboutSubtitle(
    const AppLocalizations &texts, const std::optional<QString> &version, bool beta = false);

// The top bar's last action: the information icon, or while an update is
// ready the update icon with a dot badge, breathing (1.5 s each way) until
// the about dialog has been opened for that version, unless the platform
// asks to reduce motion.
class AboutOpenerButton : public QToolButton {
    Q_OBJECT
public:
    explicit AboutOpenerButton(QWidget *parent = nullptr);

    // The ready version (none: no update) and whether the about dialog has
    // yet to be opened for it.
    void setUpdate(const std::optional<QString> &readyVersion, bool pulsing);
    void setReduceMotion(bool reduce);
    [[nodiscard]] bool isPulsing() const;
    [[nodiscard]] bool showsUpdate() const { return m_ready.has_value(); }
    // Its icon while no update is ready, in `scheme`.
    [[nodiscard]] static design::IconShot idleIcon(const design::ColorScheme &scheme);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void sync();
    void repaintIcon();

    std::optional<QString> m_ready;
    bool m_pulsing = false;
    bool m_reduceMotion = false;
    QVariantAnimation *m_pulse = nullptr;
};

// The open-source licences of what the build ships, under the product name
// and version; the toolkit's own page one button away. Deletes itself when closed.
class LicencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit LicencesDialog(std::optional<QString> version, QWidget *parent = nullptr);

private:
    QListWidget *m_list = nullptr;
};

// The about dialog: the mark, the product name, the running version, the
// updater's section (as the area that offers it builds it; none: left out)
// and the way to the open-source licences. Deletes itself when closed. The
// door outlives it.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(std::optional<QString> version, ShellDoor &door, QWidget *parent = nullptr);
};

} // namespace tl::ui
