#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tl::design {

// What a failed part of a screen, or an application that could not start,
// shows instead: an icon, a title, a sentence and optional Quit / Try again.
class FriendlyErrorView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> title = std::nullopt;
        std::optional<QString> message = std::nullopt;
        std::function<void()> onRetry = nullptr;
        std::function<void()> onQuit = nullptr;
        bool compact = false;
    };

    explicit FriendlyErrorView(Options options, QWidget *parent = nullptr);

    // The compact view with the default texts and no buttons, for a part of a
    // screen that failed to build. The failure's details are never shown.
    [[nodiscard]] static FriendlyErrorView *fromFrameworkError(QWidget *parent = nullptr);

    void setMessage(const QString &message);

    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString messageText() const;
    [[nodiscard]] QPushButton *retryButton() const { return m_retry; }
    [[nodiscard]] QPushButton *quitButton() const { return m_quit; }

private:
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_quit = nullptr;
};

} // namespace tl::design
