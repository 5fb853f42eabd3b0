#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace tl::l10n_detail {

// One value of a message: a whole number or a text.
struct MessageArg {
    MessageArg(qint64 number)
        : count(number)
        , isCount(true)
    {
    }
    MessageArg(const QString &value)
        : text(value)
    {
    }

    qint64 count = 0;
    QString text;
    bool isCount = false;
};

// Builds a message from its template (syntax in messages.def). A template
// that does not parse, or names a value it was not given, is a programming
// error: std::logic_error naming the fault.
[[nodiscard]] QString formatMessage(QStringView pattern, std::initializer_list<MessageArg> args);

} // namespace tl::l10n_detail
