#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tl {

// Copies secrets (a two-step set-up key) so that clipboard history, cloud
// clipboards and clipboard managers leave them out, and empties the
// clipboard later only when it still holds that copy. UI thread only.
class SecretClipboard {
public:
    virtual ~SecretClipboard() = default;
    // The number that identifies this copy for clearIfUnchanged. Throws
    // SecretClipboardFailure (tl_app_services); the clipboard is then empty, never holding
    // the secret without its exclusion marks.
    [[nodiscard]] virtual QCoro::Task<qint64> copy(QString text) = 0;
    // Never throws because the clipboard is busy.
    virtual QCoro::Task<void> clearIfUnchanged(qint64 copyNumber) = 0;
};

} // namespace tl
