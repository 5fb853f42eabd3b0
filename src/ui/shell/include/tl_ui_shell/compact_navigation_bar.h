#pragma once

#include "tl_ui_shell/destinations.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

namespace tl::ui {

// The bottom bar of the compact layout: Home, Register, Schedule, Reports and
// "More", which opens a sheet of every other destination.
class CompactNavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit CompactNavigationBar(QWidget *parent = nullptr);

    void setDestinations(const DestinationList &list, int shownIndex);
    // The shell's icons with their badges; none: the plain outline icons.
    void setIconFor(std::function<QIcon(const AppDestination &)> iconFor) { m_iconFor = std::move(iconFor); }
    // Labels of the items in order, "More" last.
    [[nodiscard]] std::vector<QString> itemLabels() const;
    // The position of the highlighted item.
    [[nodiscard]] int selectedItem() const;
    // Chooses item p as a tap would; "More" opens the sheet.
    void choose(int position);

Q_SIGNALS:
    void destinationChosen(int index);
    // Emitted once the "More" sheet is shown over the window, for tests and tours.
    void moreSheetShown(QWidget *sheet);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void openMoreSheet();
    void rebuildButtons();

    DestinationList m_list;
    int m_shown = 0;
    std::vector<int> m_barIndices;
    std::vector<QToolButton *> m_buttons;
    // The buttons do not show the list yet.
    bool m_stale = false;
    std::function<QIcon(const AppDestination &)> m_iconFor;
};

} // namespace tl::ui
