#pragma once

#include "tl_ui_destination/area_module.h"
#include "tl_ui_import/import_services.h"

namespace tl {
class PreferenceFile;
}

namespace tl::ui {

// What the import area takes from the root besides the shared parts.
struct ImportModuleParts {
    // The page's file dialog; outlives the module.
    FileOpenDialog *files = nullptr;
    // Where the page sends the older product's files; both left empty: the
    // routes of this installation, over its key text file.
    LegacyRoutes routes = {};
    const PreferenceFile *keyFile = nullptr;
    // The pre-import backup and the doctor's audit again after an import.
    std::function<QCoro::Task<void>()> snapshotBeforeImport = nullptr;
    std::function<QCoro::Task<void>()> refreshDoctorNotice = nullptr;
};

// The import area: the import page and the pages it pushes over the shell.
// With no document open the home document opens first, as "Continue with the
// default document" does, and the page comes over its shell once the
// document manager announces it (within five seconds, or not at all).
[[nodiscard]] AreaModule importModule(const AreaContext &context, ImportModuleParts parts);

} // namespace tl::ui
