#pragma once

#include <QListWidget>

namespace tl::ui {

// The shell's side rail, one entry per destination. The arrow keys, Home and
// End move the focus between entries and leave the page alone; Return, Enter
// and Space open the focused entry, as a click on it does. The selection
// marks the page shown; the focused entry carries the focus ring. The
// entries draw closer together, down to a floor, before the rail scrolls,
// so a window of the smallest size shows all of them; closer than the full
// pitch, their icons and the room around them shrink so each label stays in
// its pill. Owned by its shell or sheet; UI thread.
class SideRail : public QListWidget {
    Q_OBJECT
public:
    explicit SideRail(QWidget *parent = nullptr);

Q_SIGNALS:
    // The user chose the entry at row, by mouse or keyboard.
    void entryChosen(int row);

protected:
    [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex &index, const QEvent *event) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    void fitEntries();
    // The pitch and icon size the shell gave the entries, the most they get.
    int m_fullPitch = 0;
    QSize m_fullIcon;
};

} // namespace tl::ui
