#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tl::document {

// Whether a process recorded in a document's lock still runs.
enum class Liveness { alive, dead, unknown };

// What the document lock needs to know about processes and this computer.
// Implementations may be called from any thread.
class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;

    // Whether `pid` runs. With an expected image (the base name of the
    // holder's executable) a process whose own image neither equals nor
    // begins the expected one counts as dead: the id now belongs to another
    // program. `unknown` when the check itself cannot be made.
    [[nodiscard]] virtual Liveness isAlive(qint64 pid, const std::optional<QString> &expectedImage) const = 0;
    [[nodiscard]] virtual qint64 ownPid() const = 0;
    // This computer's host name; none when it cannot be read.
    [[nodiscard]] virtual std::optional<QString> hostName() const = 0;
    // The base name of the running executable.
    [[nodiscard]] virtual QString ownImage() const = 0;
    // The operating system's name as the lock records it.
    [[nodiscard]] virtual QString osName() const = 0;
};

// The processes of this machine, read from the kernel's process table
// (/proc on Linux).
class SystemProcessProbe final : public ProcessProbe {
public:
    // `procRoot` is the process table's folder; tests point it elsewhere.
    explicit SystemProcessProbe(QString procRoot = QStringLiteral("/proc"));

    [[nodiscard]] Liveness isAlive(qint64 pid, const std::optional<QString> &expectedImage) const override;
    [[nodiscard]] qint64 ownPid() const override;
    [[nodiscard]] std::optional<QString> hostName() const override;
    [[nodiscard]] QString ownImage() const override;
    [[nodiscard]] QString osName() const override;

    // The base name of `pid`'s executable; none when it cannot be read.
    [[nodiscard]] std::optional<QString> liveImageName(qint64 pid) const;

private:
    QString m_procRoot;
};

} // namespace tl::document
