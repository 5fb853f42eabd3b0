#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/message.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl::document {

// How the open command tells its caller what became of the open: a message
// to show, or a path handed to the lock or the password prompt.
struct OpenReactions {
    std::function<void(const Message &error)> onError;
    std::function<void(const QString &path)> onLockUncertain;
    std::function<void(const QString &path)> onNeedsPassword;
};

// The open command of the menu, the welcome page, the recent list and the
// launch hand-offs: it reports through the reactions and never fails.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual QCoro::Task<void> openExistingDocument(const QString &path, OpenReactions reactions) = 0;
};

// What the document commands leave for the menu bar: a failure to show, a
// notice about how an open went (each a message the shell words), the path of a document waiting for
// its password, and the path of a document whose lock holder could not be
// checked. UI thread.
struct DocumentPromptCells {
    SettableCell<std::optional<Message>> openError;
    SettableCell<std::optional<Message>> openNotice;
    SettableCell<std::optional<QString>> pendingUnlockPath;
    SettableCell<std::optional<QString>> pendingLockUncertainPath;
};

// The open document as the launch steps and the recorder see it.
struct OpenDocumentView {
    std::optional<QString> path; // none for the home document
    bool showWelcome = false;
    bool operator==(const OpenDocumentView &) const = default;
};

// True when the two paths name one file by the platform's rules: on Windows
// letter case and the separator do not matter.
[[nodiscard]] bool sameDocumentPath(const QString &a, const QString &b);

// The document among launch arguments: the first that ends in ".tldb"
// (letter case matters); none when any argument is an invite link.
[[nodiscard]] std::optional<QString> desktopLaunchFilePath(const QStringList &arguments);

} // namespace tl::document
