#pragma once

#include <QLayout>
#include <QList>

namespace tl::design {

// Lays its items out left to right in runs that wrap onto further lines, as
// tall as its width needs. A hidden item takes no room. An item shorter than
// its run sits at the run's top, or on its middle once centred.
class FlowLayout final : public QLayout {
public:
    // `gap` between the items of a run, `runGap` between runs (the gap when
    // negative); no margins until set.
    explicit FlowLayout(QWidget *parent = nullptr, int gap = 8, int runGap = -1);
    ~FlowLayout() override;

    void setCentred(bool centred);

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    [[nodiscard]] QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_gap;
    int m_runGap;
    bool m_centred = false;
};

} // namespace tl::design
