#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tl::host {

// What a start can do beside the application object and its first frame:
// the font library's configuration is loaded on one thread, which then
// reads the system's font list once the application object exists, and
// the application module is mapped on another, which then binds the
// module's calls into other libraries while the module runs. The font
// library has no lock around its first load, so a second caller racing it
// would load the whole configuration again: the threads are joined before
// anything measures text (a kept start picture is only pixels).
class StartOverlap {
public:
    StartOverlap();
    // The application object exists: the font list can be read once the
    // configuration is in.
    void applicationMade();
    // Maps `modulePath` (empty: none), which stays mapped. After the
    // application object: the loader's lock would hold up its plugins.
    void mapModule(const QString &modulePath);
    ~StartOverlap();
    StartOverlap(const StartOverlap &) = delete;
    StartOverlap &operator=(const StartOverlap &) = delete;

    // Waits for the module's mapping: before the engine loads it. Its
    // calls go on being bound beside the module's first steps.
    void finishModule();
    // Waits for the font library's configuration and the font list: before
    // anything that may measure text, and before the application object
    // goes (the list is read from its font database).
    void finishFonts();
    // Both, and the binding of the module's calls.
    void finish();

private:
    enum class Application { pending, made, none };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Application m_application = Application::pending;
    bool m_mapped = false;
    std::thread m_fonts;
    std::thread m_module;
};

} // namespace tl::host
