#include "tl_design/screen_marks.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace tl::design::screen_marks {
namespace {

std::optional<QString> &chosen()
{
    static std::optional<QString> file;
    return file;
}

// Sees the next paint of the widget, or of anything inside it, while it is
// visible, and writes the mark once the event loop is back, which is after
// the repaint has been flushed. A container covered by opaque children (a
// scroll area under its viewport) gets no paint event of its own: its
// children's paints count as its.
class FrameMark final : public QObject {
public:
    FrameMark(QWidget &widget, std::function<void()> work)
        : QObject(&widget)
        , m_widget(&widget)
        , m_work(std::move(work))
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()) {
            auto *painted = static_cast<QWidget *>(watched);
            if ((painted == m_widget || m_widget->isAncestorOf(painted)) && painted->isVisible()) {
                m_seen = true;
                qApp->removeEventFilter(this);
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_work();
                        deleteLater();
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_widget;
    std::function<void()> m_work;
    bool m_seen = false;
};

} // namespace

QString file()
{
    if (!chosen()) {
        QString named = qEnvironmentVariable("TL_SCREEN_MARKS");
        chosen() = named.isEmpty() ? qEnvironmentVariable("TL_STARTUP_MARKS") : named;
    }
    return *chosen();
}

void setFile(QString file)
{
    chosen() = std::move(file);
}

bool enabled()
{
    return !file().isEmpty();
}

void write(const QByteArray &name)
{
    writeAt(name,
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void writeAt(const QByteArray &name, qint64 steadyNanoseconds)
{
    if (!enabled())
        return;
    QFile out(file());
    if (out.open(QIODevice::Append | QIODevice::Text))
        out.write(name + ' ' + QByteArray::number(steadyNanoseconds) + '\n');
}

void afterPaint(QWidget &widget, const QByteArray &name, bool repaint)
{
    if (!enabled())
        return;
    afterNextFrame(widget, [name] { write(name); });
    if (repaint)
        widget.update();
}

void afterNextFrame(QWidget &widget, std::function<void()> work)
{
    new FrameMark(widget, std::move(work));
}

} // namespace tl::design::screen_marks
