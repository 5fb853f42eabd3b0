#pragma once

#include "tl_document/document_commands.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AtomicFileWriter;
class CrashReporter;
} // namespace tl

namespace tl::document {

class ChannelReadiness;
class LaunchCovers;

// The document that was open when the application last ran, in
// "last_active_document.json" of the support folder: {"default": true} for
// the home document, {"path": "..."} for a file. Beside it the marker
// "last_active_document_restoring.marker" exists only while a restore's open
// runs, so a document that kills the process on open is not tried again.
class LastActiveDocumentStore {
public:
    static inline const QString homeDocumentValue = QStringLiteral("<default>");

    // `folder`: the support folder ("Tillora"); it must exist.
    LastActiveDocumentStore(QString folder, AtomicFileWriter &writer);

    // None for a missing, empty, unreadable or malformed file. Never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> load() const;
    // Every failure is ignored: the file keeps what it held.
    [[nodiscard]] QCoro::Task<void> save(QString value);

    [[nodiscard]] QString filePath() const;
    [[nodiscard]] QString markerPath() const;

private:
    QString m_folder;
    AtomicFileWriter &m_writer;
};

// What a session is stored as: none while the welcome page stands in, the
// path of a file other than the home document, else the home-document value.
[[nodiscard]] std::optional<QString> mapSessionToStoreValue(
    const OpenDocumentView &session, const QString &homeDocumentPath);

// Writes every change of the open document after its creation to the store,
// one after another in the order of the changes. UI thread.
class LastActiveDocumentRecorder {
public:
    LastActiveDocumentRecorder(LastActiveDocumentStore &store, std::function<QString()> homeDocumentPath);
    // Called for every change of the session after the recorder was made.
    void sessionChanged(const OpenDocumentView &session);

private:
    LastActiveDocumentStore &m_store;
    std::function<QString()> m_homeDocumentPath;
};

// What the start-up hand-offs of a launch document need.
struct LaunchHandoff {
    LaunchCovers &covers;
    DocumentPromptCells &prompts;
    DocumentOpener &opener;
    CrashReporter &crashReporter;
    std::function<OpenDocumentView()> currentSession;
};

// Reopens the previous run's document after the first frame, unless a launch
// document or a relayed one wins, a document is already open, or the last
// restore never finished. Lowers the last-document cover unless a prompt took
// the document over, and completes its settle signal in every case.
QCoro::Task<void> restoreLastActiveDocument(LaunchHandoff handoff, LastActiveDocumentStore &store,
    QStringList arguments, std::shared_ptr<ChannelReadiness> channel);

} // namespace tl::document
