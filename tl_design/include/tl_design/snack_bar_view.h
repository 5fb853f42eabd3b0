#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace tl::design {

class SnackBarHost;

// Draws the snack bar the host has on screen along the bottom of its parent;
// hidden while there is none.
class SnackBarView : public QFrame {
    Q_OBJECT
public:
    SnackBarView(SnackBarHost &host, QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    SnackBarHost &m_host;
    QLabel *m_text;
    QPushButton *m_action;
    QToolButton *m_close;
};

} // namespace tl::design
