#pragma once

#include "tl_document/open_time_steps.h"

namespace tl {

// The open-time steps of the legacy import as every open runs them: the
// kept payload's clean-up (on the open document, and on a closed file
// before its pre-migration copy), then the split sign and the data source
// corrections.
[[nodiscard]] document::OpenTimeSteps legacyImportOpenSteps();

} // namespace tl
