#include "tl_l10n/app_localizations.h"

#include "tl_core/message_ids.h"

#include <optional>

// Argument lists of the members, read from the message's values in the order
// of the member's types.
#define TL_RENDER_CAT_(x, y) x##y
#define TL_RENDER_CAT(x, y) TL_RENDER_CAT_(x, y)
#define TL_RENDER_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, n, ...) n
#define TL_RENDER_COUNT(...) TL_RENDER_COUNT_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

#define TL_RENDER_R1(t1) value<t1>(*this, args, 0)
#define TL_RENDER_R2(t1, t2) TL_RENDER_R1(t1), value<t2>(*this, args, 1)
#define TL_RENDER_R3(t1, t2, t3) TL_RENDER_R2(t1, t2), value<t3>(*this, args, 2)
#define TL_RENDER_R4(t1, t2, t3, t4) TL_RENDER_R3(t1, t2, t3), value<t4>(*this, args, 3)
#define TL_RENDER_R5(t1, t2, t3, t4, t5) TL_RENDER_R4(t1, t2, t3, t4), value<t5>(*this, args, 4)
#define TL_RENDER_R6(t1, t2, t3, t4, t5, t6) TL_RENDER_R5(t1, t2, t3, t4, t5), value<t6>(*this, args, 5)
#define TL_RENDER_R7(t1, t2, t3, t4, t5, t6, t7) TL_RENDER_R6(t1, t2, t3, t4, t5, t6), value<t7>(*this, args, 6)
#define TL_RENDER_R8(t1, t2, t3, t4, t5, t6, t7, t8)                                                         \
    TL_RENDER_R7(t1, t2, t3, t4, t5, t6, t7), value<t8>(*this, args, 7)
#define TL_RENDER_R9(t1, t2, t3, t4, t5, t6, t7, t8, t9)                                                     \
    TL_RENDER_R8(t1, t2, t3, t4, t5, t6, t7, t8), value<t9>(*this, args, 8)
#define TL_RENDER_R10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                               \
    TL_RENDER_R9(t1, t2, t3, t4, t5, t6, t7, t8, t9), value<t10>(*this, args, 9)
#define TL_RENDER_R11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11)                                          \
    TL_RENDER_R10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10), value<t11>(*this, args, 10)
#define TL_RENDER_R12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12)                                     \
    TL_RENDER_R11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11), value<t12>(*this, args, 11)

#define TL_RENDER_READ(...) TL_RENDER_CAT(TL_RENDER_R, TL_RENDER_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define TL_RENDER_ARITY(...) TL_RENDER_COUNT(__VA_ARGS__)

namespace tl {

namespace {

// The value at `index` as the member's parameter type wants it: a number, or
// a text, a sentence of its own being worded by the same table.
template<typename Param> auto value(const AppLocalizations &table, const QList<MessageArg> &args, qsizetype index)
{
    if constexpr (std::is_same_v<std::decay_t<Param>, qint64>) {
        return *std::get_if<qint64>(&args[index]);
    } else {
        if (const auto *nested = std::get_if<NestedMessage>(&args[index]))
            return table.render(nested->message());
        return *std::get_if<QString>(&args[index]);
    }
}

// Whether the message holds a value of the member's kind at `index`.
template<typename Param> bool fits(const QList<MessageArg> &args, qsizetype index)
{
    if constexpr (std::is_same_v<std::decay_t<Param>, qint64>)
        return std::holds_alternative<qint64>(args[index]);
    else
        return !std::holds_alternative<qint64>(args[index]);
}

} // namespace

#define TL_RENDER_F1(t1) fits<t1>(args, 0)
#define TL_RENDER_F2(t1, t2) TL_RENDER_F1(t1) && fits<t2>(args, 1)
#define TL_RENDER_F3(t1, t2, t3) TL_RENDER_F2(t1, t2) && fits<t3>(args, 2)
#define TL_RENDER_F4(t1, t2, t3, t4) TL_RENDER_F3(t1, t2, t3) && fits<t4>(args, 3)
#define TL_RENDER_F5(t1, t2, t3, t4, t5) TL_RENDER_F4(t1, t2, t3, t4) && fits<t5>(args, 4)
#define TL_RENDER_F6(t1, t2, t3, t4, t5, t6) TL_RENDER_F5(t1, t2, t3, t4, t5) && fits<t6>(args, 5)
#define TL_RENDER_F7(t1, t2, t3, t4, t5, t6, t7) TL_RENDER_F6(t1, t2, t3, t4, t5, t6) && fits<t7>(args, 6)
#define TL_RENDER_F8(t1, t2, t3, t4, t5, t6, t7, t8)                                                         \
    TL_RENDER_F7(t1, t2, t3, t4, t5, t6, t7) && fits<t8>(args, 7)
#define TL_RENDER_F9(t1, t2, t3, t4, t5, t6, t7, t8, t9)                                                     \
    TL_RENDER_F8(t1, t2, t3, t4, t5, t6, t7, t8) && fits<t9>(args, 8)
#define TL_RENDER_F10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                               \
    TL_RENDER_F9(t1, t2, t3, t4, t5, t6, t7, t8, t9) && fits<t10>(args, 9)
#define TL_RENDER_F11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11)                                          \
    TL_RENDER_F10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) && fits<t11>(args, 10)
#define TL_RENDER_F12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12)                                     \
    TL_RENDER_F11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11) && fits<t12>(args, 11)
#define TL_RENDER_FITS(...) TL_RENDER_CAT(TL_RENDER_F, TL_RENDER_COUNT(__VA_ARGS__))(__VA_ARGS__)

QString AppLocalizations::render(const Message &message) const
{
    const QList<MessageArg> &args = message.args();
    switch (message.id()) {
#define TL_TEXT(key, text)                                                                                   \
    case MessageId::key:                                                                                     \
        if (args.isEmpty())                                                                                  \
            return key();                                                                                    \
        break;
#define TL_MESSAGE(key, types, text)                                                                         \
    case MessageId::key:                                                                                     \
        if (args.size() == TL_RENDER_ARITY types && TL_RENDER_FITS types)                                    \
            return key(TL_RENDER_READ types);                                                                \
        break;
#include "tl_l10n/messages.def"
#undef TL_TEXT
#undef TL_MESSAGE
    }
    return failureReasonUnknown();
}

} // namespace tl
