#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/message.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tl::design {
class FriendlyErrorView;
}

namespace tl::ui {

class DocumentChannel;

// The root shown when start-up fails: what happened in words for a person
// (never the failure's details), "Try again" and "Quit". It answers the
// document channel itself and says so when a document was asked for meanwhile.
class BootFailureApp : public QWidget {
    Q_OBJECT
public:
    // `message` is the failure's own message for a person, when it has one;
    // it is worded with this root's table.
    BootFailureApp(DocumentChannel &channel, std::optional<Message> message, std::function<void()> onRetry,
        std::function<void()> onQuit, QWidget *parent = nullptr);

    [[nodiscard]] bool documentRequested() const { return m_documentRequested; }

private:
    design::FriendlyErrorView *m_view;
    bool m_documentRequested = false;
    std::optional<Message> m_message;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
