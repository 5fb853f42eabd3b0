#pragma once

#include <QString>
#include <QStringView>

namespace tl {

// The label of one count of an import summary, from its lower-camel-case
// key: "favoriteReports" reads "Favorite reports". Only A to Z start a new
// word; other letters and digits stay as they are.
[[nodiscard]] QString importSummaryLabel(QStringView key);

} // namespace tl
