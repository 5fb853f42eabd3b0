#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tl::standin {

class DocumentStore;

// The user's two-step reset notice as support's backend writes it: a
// request, waiting for notBefore when one is given.
void writeTwoStepResetRequest(
    DocumentStore &store, const QString &uid, const std::optional<QDateTime> &notBefore);

// The account API's cancel of that request for uid: {"result": "paused"}
// (the notice then reads paused), "none" without an open request, or
// "too_late" once it is done or its notBefore has passed.
[[nodiscard]] QByteArray cancelTwoStepReset(DocumentStore &store, const QString &uid);

} // namespace tl::standin
