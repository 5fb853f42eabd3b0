/*
 * Measures how long event deliveries take and appends one line to a file for each that reaches a
 * minimum length. An Entered object brackets a delivery: its constructor notes the classes, event
 * type and start time in the shared EventSteps, and its destructor works out the length and writes
 * the line. Meanwhile the dispatcher's aboutToBlock and awake signals add up the time slept in
 * nested loops, which is taken off the result.
 */
#include "tl_engine/event_steps.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>

namespace tl::engine {

std::unique_ptr<EventSteps> EventSteps::fromEnvironment()
{
    // An unset and an empty variable both give null, which HostApplication::notify reads as
    // "deliver without timing".
    const QString file = qEnvironmentVariable("TL_SCREEN_STEPS");
    if (file.isEmpty())
        return nullptr;
    // Shorter steps are many and tell nothing about a held-up screen.
    return std::make_unique<EventSteps>(file, std::chrono::milliseconds(1));
}

EventSteps::EventSteps(const QString &file, std::chrono::nanoseconds least)
    : m_out(file)
    , m_least(least)
    , m_thread(QThread::currentThread())
{
    (void)m_out.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
    // Waiting inside a nested loop (a dialog's, a wait's) is no work of the step that opened it.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(m_thread)) {
        // A direct connection runs the lambda at the moment of the signal, so the clock is read
        // when the sleep begins.
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [this] { aboutToBlock(); },
            Qt::DirectConnection);
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [this] { awake(); },
            Qt::DirectConnection);
    }
}

EventSteps::~EventSteps()
{
    // The lambdas capture `this`, so they must be gone before the object is.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(m_thread))
        QObject::disconnect(dispatcher, nullptr, dispatcher, nullptr);
}

bool EventSteps::onMainThread() const
{
    return QThread::currentThread() == m_thread;
}

EventSteps::Entered::Entered(EventSteps &steps, QObject *receiver, QEvent *event)
    : steps(steps)
{
    // Only the outermost delivery is recorded; one made from inside it counts as part of its
    // length.
    if (steps.m_depth++ > 0)
        return;
    // Names and type are taken before delivery, since the receiver or the event may no longer
    // exist when the destructor runs.
    const QMetaObject *type = receiver->metaObject();
    steps.m_class = type->className();
    // A toolkit object (a timer, a watcher, a plain widget) says little alone; its owner says what it serves.
    steps.m_parentClass = nullptr;
    if (steps.m_class[0] == 'Q' && receiver->parent())
        steps.m_parentClass = receiver->parent()->metaObject()->className();
    steps.m_type = int(event->type());
    steps.m_waited = {};
    steps.m_blocked = false;
    steps.m_start = std::chrono::steady_clock::now();
}

EventSteps::Entered::~Entered()
{
    if (--steps.m_depth > 0)
        return;
    const auto end = std::chrono::steady_clock::now();
    // A delivery of 30 ms that slept 25 ms in a dialog's loop counts as 5 ms.
    const auto length
        = std::chrono::duration_cast<std::chrono::nanoseconds>(end - steps.m_start) - steps.m_waited;
    if (length < steps.m_least || !steps.m_out.isOpen())
        return;
    QByteArray line(steps.m_class);
    if (steps.m_parentClass)
        line += '<' + QByteArray(steps.m_parentClass);
    line += ':';
    // The key is null for a type without a name in the enum, such as an application's own event;
    // the number is written then.
    const char *typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(steps.m_type);
    line += typeName ? QByteArray(typeName) : QByteArray::number(steps.m_type);
    const auto start = std::chrono::duration_cast<std::chrono::nanoseconds>(steps.m_start.time_since_epoch());
    line += ' ' + QByteArray::number(qint64(start.count())) + ' ' + QByteArray::number(qint64(length.count()))
        + '\n';
    steps.m_out.write(line);
}

void EventSteps::aboutToBlock()
{
    // At depth 0 the main loop is merely idle, with no step to charge the wait to.
    if (m_depth == 0 || m_blocked || !onMainThread())
        return;
    m_blocked = true;
    m_blockedSince = std::chrono::steady_clock::now();
}

void EventSteps::awake()
{
    if (!m_blocked || !onMainThread())
        return;
    m_blocked = false;
    m_waited += std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - m_blockedSince);
}

} // namespace tl::engine
