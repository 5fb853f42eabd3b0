#pragma once

#include <QString>

#include <thread>

namespace tl::host {

// What a start can do before the application object exists, beside each
// other: the font library's configuration is loaded on a thread of its own
// while this thread maps the application module. The font library has no
// lock around its first load, so a second caller racing it would load the
// whole configuration again: the thread is joined before the application
// object, the first thing that may ask for fonts, is made.
class StartOverlap {
public:
    // `modulePath` is mapped and stays mapped; empty for none.
    explicit StartOverlap(const QString &modulePath);
    ~StartOverlap();
    StartOverlap(const StartOverlap &) = delete;
    StartOverlap &operator=(const StartOverlap &) = delete;

    // Waits for the configuration; before anything that may measure text.
    void finishFonts();

private:
    std::thread m_fonts;
};

} // namespace tl::host
