// The start-up benchmark's limit: the least a Qt Widgets program does to put
// a window of the host's size on the screen. It writes its first-frame mark
// the way the application does (TL_STARTUP_MARKS, steady clock in
// nanoseconds, after the frame has gone out) and then idles.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>

#include <chrono>

namespace {

class FirstFrame final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && static_cast<QWidget *>(watched)->isVisible()) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this, [] { mark(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void mark()
    {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        QFile out(qEnvironmentVariable("TL_STARTUP_MARKS"));
        if (out.open(QIODevice::Append | QIODevice::Text))
            out.write("first-frame " + QByteArray::number(qint64(now.count())) + '\n');
    }
    bool m_seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tillora Atelio"));
    window.setGeometry(10, 10, 1280, 720);
    FirstFrame watch;
    window.installEventFilter(&watch);
    window.show();
    return app.exec();
}
