#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QTextBrowser;
class QToolButton;
class QLabel;

namespace tl::ui {

// The help text of a page as shipped with the application
// (":/assets/help/<key>.md"); none for a key that names no text.
[[nodiscard]] std::optional<QString> bundledHelpText(const QString &helpKey);

// The help of one page: a panel against the right edge of the window over a
// dimming barrier. The barrier, the close button and Escape close it; it
// deletes itself when closed. UI thread.
class HelpPanel : public QWidget {
    Q_OBJECT
public:
    // Covers `window` (a top-level widget or the root screen).
    HelpPanel(QWidget *window, const QString &title, const QString &markdown);

    [[nodiscard]] QString title() const;

    // Slides the panel in, unless the platform turned animations off.
    void open();

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void dismiss();

    QWidget *m_panel = nullptr;
    QLabel *m_title = nullptr;
    QTextBrowser *m_body = nullptr;
    QToolButton *m_close = nullptr;
    bool m_closing = false;
};

// Opens the help of the page over the window of `from`: its shipped text, or
// the title and "coming soon" when there is none. The open panel.
HelpPanel *openHelp(QWidget *from, const QString &helpKey, const QString &title);

} // namespace tl::ui
