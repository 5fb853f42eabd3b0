#pragma once

#include <QRunnable>
#include <QSemaphore>

namespace tl::host {

// The system's font list, read on a worker from just after the application
// object exists, while the window is made and the module loads: the first
// text the module measures then finds the list read instead of reading it
// itself. Ended before the application object goes: a read still queued
// when the GUI is taken down would find no font database.
class FontListRead final : public QRunnable {
public:
    FontListRead();
    ~FontListRead() override;
    FontListRead(const FontListRead &) = delete;
    FontListRead &operator=(const FontListRead &) = delete;
    void run() override;

private:
    QSemaphore m_done;
};

} // namespace tl::host
