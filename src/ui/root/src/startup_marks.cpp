#include "tl_ui_root/startup_marks.h"

#include <QEvent>
#include <QFile>
#include <QWidget>

#include <chrono>

namespace tl::ui {
namespace {

// Sees the widget's next paint in a visible window and writes the mark once
// the event loop is back, which is after the repaint has been flushed.
class FrameMark final : public QObject {
public:
    FrameMark(QWidget &widget, StartupMarks marks, const char *name)
        : QObject(&widget)
        , m_marks(std::move(marks))
        , m_name(name)
    {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && static_cast<QWidget *>(watched)->isVisible()) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_marks.write(m_name);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    StartupMarks m_marks;
    const char *m_name;
    bool m_seen = false;
};

} // namespace

StartupMarks StartupMarks::fromEnvironment()
{
    return StartupMarks(qEnvironmentVariable("TL_STARTUP_MARKS"));
}

StartupMarks::StartupMarks(QString file)
    : m_file(std::move(file))
{
}

void StartupMarks::write(const char *name) const
{
    if (!enabled())
        return;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    QFile out(m_file);
    if (out.open(QIODevice::Append | QIODevice::Text))
        out.write(QByteArray(name) + ' ' + QByteArray::number(qint64(now.count())) + '\n');
}

void StartupMarks::writeAfterNextFrame(QWidget &widget, const char *name, bool repaint) const
{
    if (!enabled())
        return;
    new FrameMark(widget, *this, name);
    if (repaint)
        widget.update();
}

} // namespace tl::ui
