#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

namespace tl {

// Which sentence of the message table. Its values and one factory per
// message are in tl_core/message_ids.h, generated from the table's list;
// only the files that name a message include it.
enum class MessageId : std::uint16_t;

class Message;

// A whole sentence used as a value of another ("Couldn't open this document.
// {a}"), worded by the same table as the sentence around it.
class NestedMessage {
public:
    explicit NestedMessage(const Message &message);
    [[nodiscard]] const Message &message() const noexcept { return *m_message; }
    friend bool operator==(const NestedMessage &a, const NestedMessage &b);

private:
    std::shared_ptr<const Message> m_message;
};

// One value of a message: a text (inserted unchanged, or a choice), a whole
// number, or a sentence of its own.
using MessageArg = std::variant<QString, qint64, NestedMessage>;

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

inline NestedMessage::NestedMessage(const Message &message)
    : m_message(std::make_shared<const Message>(message))
{
}

inline bool operator==(const NestedMessage &a, const NestedMessage &b)
{
    return a.m_message == b.m_message || *a.m_message == *b.m_message;
}

// The message's key in the table ("storeRowMissing"), for logs and tests.
[[nodiscard]] const char *messageKey(MessageId id) noexcept;

} // namespace tl
