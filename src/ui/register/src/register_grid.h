#pragma once

#include <QItemSelectionModel>
#include <QTableView>

#include <optional>

namespace tl::ui {

class RegisterDelegate;

// The register body's grid: a table of whole rows where Shift with a key
// extends from the row last made current, however it was made current
// (a click, a key, or the body itself after a read), and Ctrl+Home and
// Ctrl+End select the row they land on as Home and End of a list do, or
// extend to it with Shift. Owned by its RegisterBody; UI thread; no signals
// of its own.
class RegisterGrid final : public QTableView {
public:
    using QTableView::QTableView;

    // Makes the row of `index` current, selected as `selection` says (alone,
    // or left as it is), and the place Shift extends from.
    void makeCurrent(const QModelIndex &index, QItemSelectionModel::SelectionFlags selection)
    {
        m_forced = selection;
        setCurrentIndex(index);
        m_forced.reset();
    }

    // Draws the line under each row in one stroke across its cells, in the
    // colour `delegate` gives, which then leaves its cells' pieces out.
    void drawRowLinesFor(RegisterDelegate *delegate);

protected:
    void paintEvent(QPaintEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex &index, const QEvent *event = nullptr) const override;

private:
    std::optional<QItemSelectionModel::SelectionFlags> m_forced;
    RegisterDelegate *m_lines = nullptr;
};

} // namespace tl::ui
