#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

namespace tl::test_support {

// Types the text key by key; a character beyond ASCII comes as the text of
// one key event, as an input method gives it.
inline void typeKeys(QWidget *field, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, char(c.unicode()));
            continue;
        }
        const qsizetype n = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
        i += n - 1;
    }
}

} // namespace tl::test_support
