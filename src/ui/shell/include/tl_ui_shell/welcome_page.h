#pragma once

#include "tl_ui_shell/menu_model.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// What the welcome page's buttons and recent rows do; a button left empty is
// not built yet and shown disabled. fileExists and now are required.
struct WelcomeActions {
    std::function<void()> openHome, newDocument, open, import;
    std::function<void(const QString &path)> openRecent, removeRecent;
    // Whether a file exists at a recent entry's path, checked when the page is built.
    std::function<bool(const QString &path)> fileExists;
    // The current time, for the "opened … ago" texts.
    std::function<QDateTime()> now;

    // Every button doing nothing and every recent file present.
    [[nodiscard]] static WelcomeActions doingNothing()
    {
        WelcomeActions a;
        a.openHome = a.newDocument = a.open = a.import = [] {};
        a.openRecent = a.removeRecent = [](const QString &) {};
        a.fileExists = [](const QString &) { return true; };
        a.now = [] { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); };
        return a;
    }
};

// Stands in for the home document after a close: back to the default
// document, new, open, import, and the recent documents.
class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(WelcomeActions actions, QWidget *parent = nullptr);
    void setRecentDocuments(const RecentDocumentList &recent);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuildRecent();

    WelcomeActions m_actions;
    RecentDocumentList m_recent;
    QWidget *m_recentSection = nullptr;
    QVBoxLayout *m_recentColumn = nullptr;
};

// The counts line of a recent row: "3 accounts · 1 transaction"; empty when neither is known.
[[nodiscard]] QString recentCountsLine(const AppLocalizations &texts, const document::DocumentMeta &entry);
// How long ago a document was last opened: "just now", "5m ago", "3h ago",
// "2d ago", "4w ago", "11mo ago", "1y ago"; a time in the future is "just now".
[[nodiscard]] QString recentAgo(
    const AppLocalizations &texts, const QDateTime &lastOpened, const QDateTime &now);
// The folder of a backslash path, empty when it has none.
[[nodiscard]] QString recentFolder(const QString &path);

// The plain surface shown while a launch cover is up.
class LaunchPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit LaunchPlaceholder(QWidget *parent = nullptr);
};

} // namespace tl::ui
