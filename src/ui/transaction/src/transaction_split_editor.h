#pragma once

#include "transaction_section_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tl::design {
class UnderstoodLine;
} // namespace tl::design

namespace tl::ui {

// The split editor that stands in for Category while "Split into
// categories" is ticked: a row per split line (a category or a transfer,
// its amount, Remove), "Add split line", the remaining amount and the last
// refusal. It keeps no state: it edits the dialog's split lines and says
// so. Rows are made again only when their number or kinds change, after the
// signal that changed them has returned, so the field typed in keeps its
// focus. UI thread.
class TransactionSplitEditor final : public QWidget {
    Q_OBJECT
public:
    TransactionSplitEditor(TransactionSectionHost host, QWidget *parent = nullptr);

    // Draws the lines of the host's state.
    void present();
    [[nodiscard]] QLabel *remainingLabel() const noexcept { return m_remaining; }

Q_SIGNALS:
    // The split lines changed; the dialog draws itself again.
    void changed();

private:
    void rebuildRows();

    TransactionSectionHost m_host;
    QString m_shape;
    QVBoxLayout *m_lines = nullptr;
    QLabel *m_remaining = nullptr;
    QLabel *m_refusal = nullptr;
    QList<QPointer<design::UnderstoodLine>> m_echoes;
    bool m_showing = false;
};

} // namespace tl::ui
