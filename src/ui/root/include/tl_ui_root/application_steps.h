#pragma once

#include "tl_ui_root/application_boot.h"

#include <memory>

namespace tl::db {
class DatabaseThread;
}

namespace tl::ui {

class DocumentChannel;
class RootState;

// The start-up arms that exist so far: the home document opened on its own
// database thread and seeded. The other arms keep their do-nothing defaults
// until their parts plug in.
class ApplicationSteps : public StartupSteps {
public:
    // `channel` may be null (no host to talk to); it must outlive this.
    ApplicationSteps(Clock &clock, RootState &root, DocumentChannel *channel);
    ~ApplicationSteps() override;

    QCoro::Task<void> openHomeDocument() override;
    void raiseLaunchFileCover() override;
    QCoro::Task<void> releaseLaunchFileCover(const QStringList &arguments) override;
    // Takes the host's calls and sends "ready", so the host delivers what it
    // holds back. Requested documents are kept until the document manager opens them.
    QCoro::Task<void> wireDocumentChannel() override;
    [[nodiscard]] const QStringList &requestedDocuments() const { return m_requested; }
    void discardFailedAttempt() override;
    // Closes the home document while everything that awaits it is still
    // alive: a run it fails on the way out resumes its caller here, not in a
    // destructor.
    void closeHomeDocument();

    [[nodiscard]] db::DatabaseThread *homeDocument() const { return m_home.get(); }

private:
    Clock &m_clock;
    RootState &m_root;
    DocumentChannel *m_channel;
    QStringList m_requested;
    std::unique_ptr<db::DatabaseThread> m_home;
};

} // namespace tl::ui
