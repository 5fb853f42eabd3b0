#pragma once

#include <QLayout>
#include <QList>

namespace tl::ui {

// The toolbar's controls left to right in runs that wrap onto further
// lines: 8 between controls, 6 between runs, each control centred on its run.
class RegisterFlowLayout final : public QLayout {
public:
    explicit RegisterFlowLayout(QWidget *parent);
    ~RegisterFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
};

} // namespace tl::ui
