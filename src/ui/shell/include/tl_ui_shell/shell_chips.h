#pragma once

#include "tl_design/color_scheme.h"
#include "tl_design/icons.h"

#include <QDateTime>
#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QToolButton;

namespace tl {
class AppLocalizations;
class AtelioDateFormat;
class ListCells;
} // namespace tl

namespace tl::ui {

// How long ago the newest backup was taken: "just now" (also for a time in
// the future), "5m ago", "3h ago", "yesterday" (24 to 47 hours), "2d ago" up
// to six days, then the day in the user's short form.
[[nodiscard]] QString lastBackupRelative(const AppLocalizations &texts, const QDateTime &backup,
    const QDateTime &now, const AtelioDateFormat &dates);

// A navigation icon with a badge at its top right: 1 to 99 show the number,
// more a dot without one; `dot` always draws the small dot. 0 without `dot`
// gives the icon unchanged. The selected form stays without a badge.
[[nodiscard]] QIcon badgedIcon(const QIcon &base, int count, bool dot, QColor badge, QColor onBadge);

// The top bar's portfolio control: nothing without portfolios; with one, its
// name and a plus button that creates another; with more, a button that
// opens a menu of them (a check before the active one) and "New
// portfolio…". Follows the list and the active id of `lists`, which
// outlives it.
class PortfolioSwitcher : public QWidget {
    Q_OBJECT
public:
    PortfolioSwitcher(ListCells &lists, QWidget *parent = nullptr);
    void setCompact(bool compact);

    // Asks for a name and, when it is not blank, adds the portfolio and
    // makes it the active one.
    void newPortfolio();
    // The control that opens the menu or creates; null while it shows nothing.
    [[nodiscard]] QString labelText() const;
    // Its icons in `scheme`: the folder before the name and the add button.
    struct Icons {
        design::IconShot folder;
        design::IconShot add;
    };
    [[nodiscard]] static Icons icons(const design::ColorScheme &scheme);

private:
    void rebuild();

    ListCells &m_lists;
    bool m_compact = false;
    QLabel *m_icon;
    QLabel *m_label;
    QToolButton *m_add;
    QToolButton *m_button;
};

} // namespace tl::ui
