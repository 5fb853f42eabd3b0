#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace tl::ui {

class DocumentChannel;

// Everything the application module builds at start, owned by the widget the
// module hands to the host: the clock, the state cells, the boot and the root
// screen it mounts. UI thread.
class Application : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments;
        // The application's end of the host's document channel; outlives this.
        DocumentChannel *channel = nullptr;
        // Where window_state.json lives; the user's application-support folder when empty.
        QString supportDirectory = {};
        std::function<void(int code)> exitProcess = nullptr;
        // Inside the host, the host owns the window's size and place: the
        // start leaves them alone until a window manager arm exists.
        bool placeWindow = true;
    };

    explicit Application(Options options, QWidget *parent = nullptr);
    ~Application() override;

    // Runs the start-up sequence; the root screen appears inside this widget.
    void start();
    [[nodiscard]] QWidget *mounted() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace tl::ui
