#pragma once

#include "tl_models/legacy_import/legacy_document.h"

#include <QString>
#include <QStringView>

namespace tl {

// The older product's XML export read into the same JSON form as its JSON
// export, then into the document. The keys written, their order and values
// are a stored format: an XML import keeps this form as its payload.
//
// Throws FormatFailure for text that is not well-formed XML even after the
// repair of digit-leading attribute names, nests deeper than an export does,
// or has another root than the export's. Pure; safe on any thread.
[[nodiscard]] LegacyDocument readLegacyXml(QStringView text);

// The text with an underscore before every attribute name that starts with a
// digit (52WeekLow is not well-formed XML). Only names inside tags change:
// character data, comments and attribute values stay as they are.
[[nodiscard]] QString repairDigitLeadingAttributes(QStringView text);

} // namespace tl
