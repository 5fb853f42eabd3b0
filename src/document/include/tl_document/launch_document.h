#pragma once

#include "tl_document/last_active_document.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tl::document {

// True for a path that may be opened as a document when it comes from
// outside (the host's relay): it ends in ".tldb" and, when it already holds
// an SQLite database, that database is a document of ours (a schema
// version set) and not some other program's file. Never fails.
[[nodiscard]] bool isDocumentFileCandidate(const QString &path);

// Opens a document that came from outside (a launch argument, the host's
// relay) under a launch-file cover token of its own: a path that is no
// document of ours is refused with a sentence, a prompt that takes the path
// over also takes the token, otherwise the token goes when the open is done.
// A failure of the open passes on after the token went.
QCoro::Task<void> openLaunchDocument(const LaunchHandoff &handoff, QString path);

} // namespace tl::document
