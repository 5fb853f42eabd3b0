// The module's one exported symbol. It only hands over to the boot, so the
// boot can change without touching the boundary.
#include "boot.h"

#include "tl_engine/module_entry.h"

TL_MODULE_EXPORT QWidget *tl_app_entry(const tl::engine::ModuleContext &context)
{
    return tl::app::boot(context);
}
