// Prints the picture tools of the application's destinations, each once,
// in the order of the list, as "<tool> <folder under screenshots/>" lines:
// what scripts/screenshots.sh runs.
#include "tl_app/application.h"

#include "tl_core/time/clock.h"

#include <QTextStream>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace tl;
using namespace tl::ui;

int main()
{
    SystemClock clock;
    // Nothing is built: the pictures are named without a state.
    const AreaContext context {
        .state = []() -> AppState & { throw std::logic_error("the destinations were only listed"); },
        .clock = clock};
    std::vector<ScreenshotState> seen;
    QTextStream out(stdout);
    for (const AreaModule &module : applicationModules(context))
        for (const Destination &d : module.destinations)
            for (const ScreenshotState &state : d.screenshots)
                if (std::ranges::find(seen, state) == seen.end()) {
                    seen.push_back(state);
                    out << state.tool << ' ' << (state.folder.isEmpty() ? QStringLiteral(".") : state.folder)
                        << '\n';
                }
    return 0;
}
