// What the settings tabs share: their headings, explanatory lines, the
// scrolling column every tab is, and a layout that wraps its items.
#pragma once

#include <QLayout>
#include <QList>
#include <QString>

#include <exception>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tl {
class AppLocalizations;
}

namespace tl::ui::settings_parts {

// The sentence of a failure in the table given: its own message, else its
// class's.
[[nodiscard]] QString sentenceOf(const std::exception_ptr &error, const AppLocalizations &texts);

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

// Lays its items out left to right, wrapping onto further lines.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return arrange(QRect(0, 0, width, 0), false);
    }
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    [[nodiscard]] QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace tl::ui::settings_parts
