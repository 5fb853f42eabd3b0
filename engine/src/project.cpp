/*
 * Builds the application module's path from the data folder and the platform's file name.
 */
#include "tl_engine/project.h"

namespace tl::engine {

QString Project::modulePath() const
{
#if defined(_WIN32)
    return dataFolder + QStringLiteral("/app.dll");
#else
    return dataFolder + QStringLiteral("/libtillora_app.so");
#endif
}

} // namespace tl::engine
