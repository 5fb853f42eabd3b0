#pragma once

#include <QObject>

class QAbstractButton;
class QButtonGroup;

namespace tl::design {

// Makes an exclusive group of checkable buttons one stop of the Tab chain,
// as a radio group is: Tab reaches the checked segment (the first when none
// is), the arrow keys move the choice to the previous or next enabled and
// visible segment, Home and End to the first and last; a move clicks the
// segment, so the group's own signals report it. Lives as long as the group.
class SegmentedChoice final : public QObject {
    Q_OBJECT
public:
    explicit SegmentedChoice(QButtonGroup *group);

    // Gives the Tab stop to the checked segment; call after the choice changed from code.
    void refreshFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QList<QAbstractButton *> reachable() const;

    QButtonGroup *m_group;
};

} // namespace tl::design
