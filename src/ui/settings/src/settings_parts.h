// What the settings tabs share: their headings, explanatory lines, the
// scrolling column every tab is.
#pragma once

#include <QString>

#include <exception>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tl {
class AppLocalizations;
}

namespace tl::ui::settings_parts {

// A section heading in the title-medium style.
[[nodiscard]] QLabel *sectionTitle(const QString &text, QWidget *parent);
// Small muted explanatory text that wraps.
[[nodiscard]] QLabel *mutedLine(const QString &text, QWidget *parent);
// A one-pixel divider.
[[nodiscard]] QWidget *divider(QWidget *parent);

// The tab's page: a scrolling column with a 24-pixel margin on every side.
// The body's column is handed back for the tab to fill.
struct TabColumn {
    QWidget *page = nullptr;
    QWidget *body = nullptr;
    QVBoxLayout *column = nullptr;
};
[[nodiscard]] TabColumn scrollingTab(QWidget *parent);
// A scrolling tab that fills `tab` from edge to edge.
TabColumn fillWithScrollingTab(QWidget *tab);

} // namespace tl::ui::settings_parts
