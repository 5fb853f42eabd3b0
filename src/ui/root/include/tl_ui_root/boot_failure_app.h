#pragma once

#include "tl_core/async/life_guard.h"

#include <QWidget>

#include <functional>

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
    // `sentence` is the failure's own sentence for a person, when it has one.
    BootFailureApp(DocumentChannel &channel, const QString &sentence, std::function<void()> onRetry,
        std::function<void()> onQuit, QWidget *parent = nullptr);

    [[nodiscard]] design::FriendlyErrorView *view() const { return m_view; }
    [[nodiscard]] bool documentRequested() const { return m_documentRequested; }

private:
    design::FriendlyErrorView *m_view;
    bool m_documentRequested = false;
    QString m_sentence;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
