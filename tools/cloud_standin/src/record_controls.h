#pragma once

#include <QString>

#include <optional>

namespace tl::standin {

class DocumentStore;

// What the control port does to a sync record's stored copy, as someone
// with access to the server could. Each writes past the rules and gives the
// record a new server time, so a pull after its cursor meets it. Paths are
// relative to the documents root; a record's path ends in
// ".../records/{id}".

// Flips one byte of the record's `ct`; false when there is no such record
// or it has no ciphertext.
bool tamperRecord(DocumentStore &store, const QString &path);
// Writes back the version the last commit overwrote; false without one.
bool replayRecord(DocumentStore &store, const QString &path);
// Copies the record into another document's folder ("sync_docs/{uid}/
// documents/{doc}"), under the same id; the copy's path, none when the
// record or the folder is not one.
std::optional<QString> moveRecord(DocumentStore &store, const QString &path, const QString &toFolder);

} // namespace tl::standin
