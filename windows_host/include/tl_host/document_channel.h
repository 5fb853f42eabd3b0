#pragma once

#include <QString>

#include <string_view>

namespace tl::host {

inline constexpr char kDocumentChannel[] = "tillora/documents";

// The method that carries one relayed argument to the application: "openUrl"
// when its bytes begin with "tillora-atelio://" (letter case counts),
// "openFile" for everything else.
[[nodiscard]] QString documentMethodFor(std::string_view argument);

} // namespace tl::host
