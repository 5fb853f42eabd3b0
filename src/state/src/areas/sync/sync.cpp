#include "tl_state/areas/sync/sync.h"

#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/document_cells.h"

namespace tl {

SyncCells::SyncCells(SyncOverrides overrides, IdentityCells &identity, DocumentCells &document)
    : m_overrides(overrides)
    , m_gateOpen(
          [this, &identity] { return identity.currentUserUid().value().has_value() && m_switchOpen.value(); })
    , m_documentUid(
          [this, &document] {
              return Source {.actions = m_overrides.actions,
                  .uid = std::nullopt,
                  .database = document.database().value(),
                  .round = m_round.value()};
          },
          [](Source source) -> QCoro::Task<std::optional<QString>> {
              if (!source.actions)
                  co_return std::nullopt;
              co_return co_await source.actions->localDocumentUid();
          })
    , m_discovery(
          [this, &identity, &document] {
              return Source {.actions = m_overrides.actions,
                  .uid = identity.currentUserUid().value(),
                  .database = document.database().value(),
                  .round = m_round.value()};
          },
          [](Source source) -> QCoro::Task<DocumentDiscoveryResult> {
              if (!source.actions || !source.uid)
                  co_return DocumentDiscoveryResult {};
              co_return co_await source.actions->discoverDocuments(*source.uid);
          })
{
}

void SyncCells::refreshDocument()
{
    m_round.set(m_round.value() + 1);
}

} // namespace tl
