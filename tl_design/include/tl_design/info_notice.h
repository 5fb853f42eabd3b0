#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace tl::design {

// An information notice: an information icon beside a text that wraps, on a
// panel in the theme's tertiary container colour, with an optional text
// button after the text. The owner decides when it shows.
class InfoNotice : public QFrame {
    Q_OBJECT
public:
    explicit InfoNotice(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] QString text() const;
    [[nodiscard]] QLabel &label() const { return *m_text; }
    // Shows a text button labelled `label` (hides it for an empty one).
    void setAction(const QString &label);
    [[nodiscard]] QPushButton &actionButton() const { return *m_action; }

Q_SIGNALS:
    void actionPressed();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restyle();

    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_action = nullptr;
};

} // namespace tl::design
