// Documents written for the pictures of the screens that read them.
#pragma once

#include <QString>

#include <memory>

namespace tl {
class Clock;
namespace document {
class DocumentSession;
}
} // namespace tl

namespace tl::gallery {

// A seeded document with findings of every severity for the doctor: an
// orphan split line, a garbled currency code, a zero amount and a dates
// correction report.
void writeDamagedDocument(const QString &path, Clock &clock);
// A seeded document the doctor finds nothing in.
void writeCleanDocument(const QString &path, Clock &clock);
// A document with categories and their budgets, payees (some inactive),
// tags in both colour orders and banks, two of them unused.
void writeListsDocument(const QString &path, Clock &clock);
// A document of payees as bank statements and imports spell them, with
// their transactions and a kept import rule: the payee tidy's material.
void writeTidyDocument(const QString &path, Clock &clock);
// A session over the document at the path; the clock outlives it.
[[nodiscard]] std::shared_ptr<document::DocumentSession> openSampleSession(const QString &path, Clock &clock);

} // namespace tl::gallery
