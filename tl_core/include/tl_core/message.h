#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace tl {

// Which sentence of the message table. Its values and one factory per
// message are in tl_core/message_ids.h, generated from the table's list;
// only the files that name a message include it.
enum class MessageId : std::uint16_t;

// One value of a message: a text (inserted unchanged, or a choice) or a
// whole number.
using MessageArg = std::variant<QString, qint64>;

// A sentence not yet worded: the message's id and its values. The table of
// the place where it is shown renders it (AppLocalizations::render), so a
// failure raised anywhere reads in the language chosen there. Make one with
// the factories in tl::msg, which type the values as the table lists them.
class Message {
public:
    explicit Message(MessageId id, QList<MessageArg> args = {})
        : m_id(id)
        , m_args(std::move(args))
    {
    }

    [[nodiscard]] MessageId id() const noexcept { return m_id; }
    [[nodiscard]] const QList<MessageArg> &args() const noexcept { return m_args; }

    friend bool operator==(const Message &, const Message &) = default;

private:
    MessageId m_id;
    QList<MessageArg> m_args;
};

// The message's key in the table ("storeRowMissing"), for logs and tests.
[[nodiscard]] const char *messageKey(MessageId id) noexcept;

} // namespace tl
