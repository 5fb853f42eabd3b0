#pragma once

#include "tl_core/message.h"

#include <QCoro/QCoroTask>
#include <QDate>

#include <optional>

namespace tl {

class DocumentDatabase;
namespace db {
class CatalogSource;
}

// The document setting that says the first-run offer was made; any value
// at all counts.
inline constexpr char onboardingCompletedKey[] = "onboarding.completed";

// Whether the open document is still to be offered onboarding: it has no
// onboarding setting and no account outside the trash. Fails when the
// document cannot be read.
[[nodiscard]] QCoro::Task<bool> onboardingDue(DocumentDatabase &database);
// Records that the offer was made.
[[nodiscard]] QCoro::Task<void> markOnboardingOffered(DocumentDatabase &database);

struct SampleOutcome {
    bool success = false;
    std::optional<Message> message = std::nullopt;
};

// Loads the sample document into the open, empty document; a document with
// accounts is refused with its sentence. Fails as the loader does.
[[nodiscard]] QCoro::Task<SampleOutcome> loadSample(
    DocumentDatabase &database, const db::CatalogSource &source, QDate today);

} // namespace tl
