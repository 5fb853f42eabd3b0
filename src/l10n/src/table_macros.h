#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

// Parameter lists and argument lists of the messages, named a, b, c ... in
// the order of their types.
#define TL_L10N_CAT_(x, y) x##y
#define TL_L10N_CAT(x, y) TL_L10N_CAT_(x, y)
#define TL_L10N_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, n, ...) n
#define TL_L10N_COUNT(...) TL_L10N_COUNT_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

#define TL_L10N_P1(t1) t1 a
#define TL_L10N_P2(t1, t2) TL_L10N_P1(t1), t2 b
#define TL_L10N_P3(t1, t2, t3) TL_L10N_P2(t1, t2), t3 c
#define TL_L10N_P4(t1, t2, t3, t4) TL_L10N_P3(t1, t2, t3), t4 d
#define TL_L10N_P5(t1, t2, t3, t4, t5) TL_L10N_P4(t1, t2, t3, t4), t5 e
#define TL_L10N_P6(t1, t2, t3, t4, t5, t6) TL_L10N_P5(t1, t2, t3, t4, t5), t6 f
#define TL_L10N_P7(t1, t2, t3, t4, t5, t6, t7) TL_L10N_P6(t1, t2, t3, t4, t5, t6), t7 g
#define TL_L10N_P8(t1, t2, t3, t4, t5, t6, t7, t8) TL_L10N_P7(t1, t2, t3, t4, t5, t6, t7), t8 h
#define TL_L10N_P9(t1, t2, t3, t4, t5, t6, t7, t8, t9) TL_L10N_P8(t1, t2, t3, t4, t5, t6, t7, t8), t9 i
#define TL_L10N_P10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                                 \
    TL_L10N_P9(t1, t2, t3, t4, t5, t6, t7, t8, t9), t10 j
#define TL_L10N_P11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11)                                            \
    TL_L10N_P10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10), t11 k
#define TL_L10N_P12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12)                                       \
    TL_L10N_P11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11), t12 l

#define TL_L10N_A1 a
#define TL_L10N_A2 TL_L10N_A1, b
#define TL_L10N_A3 TL_L10N_A2, c
#define TL_L10N_A4 TL_L10N_A3, d
#define TL_L10N_A5 TL_L10N_A4, e
#define TL_L10N_A6 TL_L10N_A5, f
#define TL_L10N_A7 TL_L10N_A6, g
#define TL_L10N_A8 TL_L10N_A7, h
#define TL_L10N_A9 TL_L10N_A8, i
#define TL_L10N_A10 TL_L10N_A9, j
#define TL_L10N_A11 TL_L10N_A10, k
#define TL_L10N_A12 TL_L10N_A11, l

#define TL_L10N_PARAMS(...) TL_L10N_CAT(TL_L10N_P, TL_L10N_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define TL_L10N_ARGS(...) TL_L10N_CAT(TL_L10N_A, TL_L10N_COUNT(__VA_ARGS__))

// The English members. Each text is an array of its own (tl_text) rather than
// a literal among all the module's others: a start words few of them, and the
// start order lays those few out together, so the rest stay out of the pages
// a start maps.
#define TL_L10N_DEFINE_TEXT(Class, key, text)                                                                \
    QString Class::key() const                                                                               \
    {                                                                                                        \
        static constexpr char16_t tl_text[] = u"" text;                                                      \
        return QString(QtPrivate::qMakeStringPrivate(tl_text));                                              \
    }
#define TL_L10N_DEFINE_MESSAGE(Class, key, types, text)                                                      \
    QString Class::key(TL_L10N_PARAMS types) const                                                           \
    {                                                                                                        \
        static constexpr char16_t tl_text[] = u"" text;                                                      \
        return l10n_detail::formatMessage(                                                                   \
            QStringView(tl_text, qsizetype(std::size(tl_text)) - 1), {TL_L10N_ARGS types});                  \
    }
