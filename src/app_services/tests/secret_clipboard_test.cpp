/*
 * Tests copying a secret to the clipboard and clearing it again, for a desktop and a Windows
 * implementation, each over a fake of the system clipboard. A copy returns a number, and clearing
 * takes that number back so that it removes the content only while it is still that copy. When a
 * copy fails halfway, the clipboard is emptied and an exception is raised.
 */
#include "tl_app_services/secret_clipboard.h"

#include "tl_core/async/async.h"
#include "tl_testing/task_result.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::resultOf;

// ---- desktop arm ------------------------------------------------------------------

struct FakePort final : ClipboardPort {
    QList<Formats> sets;
    Formats content;
    int clears = 0;
    // Makes the port lose the last format it was given. Since setFormats returns nothing, the loss
    // shows only when the content is read back.
    bool dropHint = false;
    void setFormats(const Formats &f) override
    {
        sets.append(f);
        content = f;
        if (dropHint)
            content.removeLast();
    }
    QByteArray data(const QString &mime) const override
    {
        for (const auto &[type, bytes] : content) {
            if (type == mime)
                return bytes;
        }
        return {};
    }
    void clear() override
    {
        ++clears;
        content.clear();
    }
};

TEST(DesktopSecretClipboard, CopiesWithTheHintInOneStepAndClearsOnlyItsOwnCopy)
{
    FakePort port;
    DesktopSecretClipboard clipboard(port);
    const qint64 first = resultOf(clipboard.copy(u"JBSWY3DPEHPK3PXP"_s));
    ASSERT_EQ(port.sets.size(), 1);
    // One entry in the list means the text and its hint were set together, leaving no moment in
    // which the text is there without the hint.
    EXPECT_EQ(port.sets[0],
        (ClipboardPort::Formats {{u"text/plain;charset=utf-8"_s, "JBSWY3DPEHPK3PXP"},
            {u"x-kde-passwordManagerHint"_s, "secret"}}));

    // Something else was copied since: left alone.
    port.content = {{u"text/plain;charset=utf-8"_s, "shopping list"}};
    resultOf(clipboard.clearIfUnchanged(first));
    EXPECT_EQ(port.clears, 0);

    const qint64 second = resultOf(clipboard.copy(u"SECRET2"_s));
    // The clipboard does hold a copy of ours, but a newer one. Together with the case above, both
    // the number and the content must match before anything is cleared.
    resultOf(clipboard.clearIfUnchanged(first)); // an older copy's number
    EXPECT_EQ(port.clears, 0);
    resultOf(clipboard.clearIfUnchanged(second));
    EXPECT_EQ(port.clears, 1);
    EXPECT_TRUE(port.content.isEmpty());
}

TEST(DesktopSecretClipboard, AFailedCopyLeavesTheClipboardEmpty)
{
    FakePort port;
    port.dropHint = true;
    DesktopSecretClipboard clipboard(port);
    // The text itself was set, but a secret without its hint counts as a failure, so it is cleared
    // before the exception leaves.
    EXPECT_THROW(resultOf(clipboard.copy(u"SECRET"_s)), SecretClipboardFailure);
    EXPECT_EQ(port.clears, 1);
    EXPECT_TRUE(port.content.isEmpty());
}

// ---- Windows arm, over a fake of the clipboard functions ---------------------------

struct FakeWindowsApi final : WindowsClipboardApi {
    QStringList calls;
    int busyOpens = 0; // opens that fail before one succeeds
    int failSetAt = -1; // index of the setBytes call that fails
    int sets = 0;
    qint64 sequence = 100;
    QList<QPair<unsigned, QByteArray>> content;

    // Derives the id from the length of the name, which lets the test tell the formats apart:
    // lengths 44, 28 and 25 give three different ids.
    unsigned registerFormat(const QString &name) override { return 0xC000 + unsigned(name.size()); }
    bool open() override
    {
        calls.append(u"open"_s);
        // With busyOpens at 1, the first call compares 1 and fails, and the second compares 0 and
        // succeeds.
        return busyOpens-- <= 0;
    }
    void close() override { calls.append(u"close"_s); }
    bool empty() override
    {
        calls.append(u"empty"_s);
        content.clear();
        // Emptying counts as a change, as does each successful set, so the number moves several
        // times within one copy.
        ++sequence;
        return true;
    }
    bool setBytes(unsigned format, const QByteArray &bytes) override
    {
        calls.append(u"set"_s);
        // The index starts at 0 and runs on across copies; the default of -1 matches no call.
        if (sets++ == failSetAt)
            return false;
        content.append({format, bytes});
        ++sequence;
        return true;
    }
    qint64 sequenceNumber() const override { return sequence; }
};

TEST(WindowsSecretClipboard, SetsTheTextAndTheThreeExclusionFormatsInOrder)
{
    FakeWindowsApi api;
    ManualClock clock;
    WindowsSecretClipboard clipboard(api, clock);
    const qint64 n = resultOf(clipboard.copy(QString()));
    // The fake starts at 100; one empty and four sets bring it to 105. The number must be taken
    // after the last set, or the copy would look changed at once.
    EXPECT_EQ(n, api.sequence);
    ASSERT_EQ(api.content.size(), 4);
    EXPECT_EQ(api.content[0], (QPair<unsigned, QByteArray>(13u, QByteArray(2, '\0')))); // one NUL code unit
    EXPECT_EQ(api.content[1].first, 0xC000u + 44); // ExcludeClipboardContentFromMonitorProcessing
    // The value 1 as four little-endian bytes. The length is given because the literal contains
    // zero bytes.
    EXPECT_EQ(api.content[1].second, QByteArray("\x01\x00\x00\x00", 4));
    EXPECT_EQ(api.content[2], (QPair<unsigned, QByteArray>(0xC000u + 28, QByteArray(4, '\0'))));
    EXPECT_EQ(api.content[3], (QPair<unsigned, QByteArray>(0xC000u + 25, QByteArray(4, '\0'))));
    EXPECT_EQ(
        api.calls, (QStringList {u"open"_s, u"empty"_s, u"set"_s, u"set"_s, u"set"_s, u"set"_s, u"close"_s}));

    resultOf(clipboard.clearIfUnchanged(n));
    EXPECT_TRUE(api.content.isEmpty());

    const qint64 m = resultOf(clipboard.copy(u"AB"_s));
    // Two letters and the terminator, each a 16-bit little-endian unit, make 6 bytes.
    EXPECT_EQ(api.content[0].second, QByteArray("A\0B\0\0\0", 6));
    ++api.sequence; // another program copied
    api.calls.clear();
    resultOf(clipboard.clearIfUnchanged(m));
    // The number is compared before the clipboard is opened, so another program's content is not
    // even touched.
    EXPECT_TRUE(api.calls.isEmpty());
}

TEST(WindowsSecretClipboard, AFailingFormatEmptiesTheClipboardBeforeItCloses)
{
    FakeWindowsApi api;
    // The third set fails, after the text and the first exclusion format are already in place.
    api.failSetAt = 2;
    ManualClock clock;
    WindowsSecretClipboard clipboard(api, clock);
    EXPECT_THROW(resultOf(clipboard.copy(u"SECRET"_s)), SecretClipboardFailure);
    EXPECT_TRUE(api.content.isEmpty());
    // The second empty comes before close: once closed, other programs could read the text without
    // its full set of exclusions.
    EXPECT_EQ(api.calls,
        (QStringList {u"open"_s, u"empty"_s, u"set"_s, u"set"_s, u"set"_s, u"empty"_s, u"close"_s}));
}

TEST(WindowsSecretClipboard, ABusyClipboardFailsAfterFiveAttempts20MsApart)
{
    FakeWindowsApi api;
    api.busyOpens = 10;
    ManualClock clock;
    WindowsSecretClipboard clipboard(api, clock);
    auto task = clipboard.copy(u"SECRET"_s);
    // Five attempts at 20 ms each make 100 ms, so the task is still pending at 99 and finished one
    // millisecond later.
    clock.advance(std::chrono::milliseconds(99));
    EXPECT_FALSE(task.isReady());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isReady());
    EXPECT_THROW(resultOf(task), SecretClipboardFailure);
    EXPECT_EQ(api.calls.count(u"open"_s), 5);
    EXPECT_TRUE(api.content.isEmpty());

    // Clearing gives up silently.
    api.busyOpens = 10;
    // The current number is passed so that the call gets as far as opening the clipboard, where it
    // finds it busy.
    auto clear = clipboard.clearIfUnchanged(api.sequence);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(clear.isReady());
    EXPECT_NO_THROW(resultOf(clear));
}

} // namespace
} // namespace tl
