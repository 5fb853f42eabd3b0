// Device labels from outside: what is dropped, where lengths are cut (never
// inside a surrogate pair), and the kind read from model and system.
#include "tl_cloud/ring_device_labels.h"

#include <gtest/gtest.h>

using namespace tl::cloud;
using namespace Qt::StringLiterals;

namespace labels_test {

// One character that takes two units of QString::size(), so a limit counted in units can fall
// between its halves.
const QString emoji = u"\U0001F600"_s; // two UTF-16 units

// Tab, CR and LF count as white space and a run of them becomes one space, while other control
// characters vanish without leaving a gap. U+0085 is a space to Unicode but is dropped as a
// control, hence "ab" and not "a b".
TEST(RingDeviceLabelsTest, NamesLoseControlAndDirectionCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {u"  Ada\u0001's\tMac\r\nmini  "_s, u"Ada's Mac mini"_s},
        {u"a\u007f\u0085\u009fb"_s, u"ab"_s},
        {u"x\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069y"_s, u"xy"_s},
        {u"keep\u200b\u00ad"_s, u"keep\u200b\u00ad"_s}, // names drop only their own list
        {u"smile "_s + emoji, u"smile "_s + emoji},
    };
    for (const auto &[name, cleaned] : cases)
        EXPECT_EQ(cleanRingDeviceName(name), cleaned) << name.toStdString();
    // Nothing left: the picker falls back.
    EXPECT_EQ(ringDevicePickerLabel(u"0123456789"_s, u"Pixel 8"_s, u"\u202e\u0007 "_s),
        u"Pixel 8 (\u2026456789)"_s);
    // Without a name the title is made of model and system; a name, once trimmed, replaces both.
    EXPECT_EQ(ringDeviceTitle(u"Pixel 8"_s, std::nullopt, u"android"_s), u"Pixel 8 (android)"_s);
    EXPECT_EQ(ringDeviceTitle(u"Pixel 8"_s, u" Ada "_s, u"android"_s), u"Ada"_s);
    // The picker label above keeps the last six characters of a ten-character id behind an
    // ellipsis. An id of six or fewer has nothing to cut and comes back as it is.
    EXPECT_EQ(shortRingDeviceId(u"abcdef"_s), u"abcdef"_s);
    EXPECT_EQ(shortRingDeviceId(u"abc"_s), u"abc"_s);
}

TEST(RingDeviceLabelsTest, DisplayLabelsAreCleanedAndIsolated)
{
    // The label's own direction characters go first, then U+2068 and U+2069 are put around it. In
    // the other order a stray closing mark inside the label could end the isolate early and let
    // the label reorder the text beside it.
    EXPECT_EQ(displayLabel(u"\u202eevil\u202c name"_s), u"\u2068evil name\u2069"_s);
    // The _s literal keeps its embedded NUL, so this input is two units long. When cleaning leaves
    // nothing, the result is empty, not a bare pair of isolate marks.
    EXPECT_EQ(displayLabel(u"\u2067\u0000"_s), QString());
}

TEST(RingDeviceLabelsTest, LengthsAreCutWithoutSplittingAPair)
{
    // The limit is 64 units. After 63 letters the emoji would need units 64 and 65, so all of it
    // goes and 63 remain; after 62 it ends exactly at 64 and stays.
    EXPECT_EQ(clampRingDeviceName(QString(70, u'a')), QString(64, u'a'));
    EXPECT_EQ(clampRingDeviceName(QString(63, u'a') + emoji + u"b"_s), QString(63, u'a'));
    EXPECT_EQ(clampRingDeviceName(QString(62, u'a') + emoji + u"b"_s), QString(62, u'a') + emoji);
    // The cut at 64 keeps 60 letters and four spaces, and the spaces are trimmed afterwards.
    // Trimming before the cut alone would leave them at the end.
    EXPECT_EQ(clampRingDeviceName(QString(60, u'a') + u"    bb"_s), QString(60, u'a'));
    EXPECT_EQ(ringDeviceNameFromInput(u"\u0001 "_s), std::nullopt);
    // A first choice that cleans to nothing gives way to the second, which is trimmed too.
    EXPECT_EQ(defaultRingDeviceName(u"\u200e"_s, u" Desk "_s), u"Desk"_s);

    // Capture labels have a limit of 40 units with the same rule for pairs: 39 + 2 is too long, 38
    // + 2 fits.
    EXPECT_EQ(cleanCaptureDeviceLabel(QString(39, u'a') + emoji), QString(39, u'a'));
    EXPECT_EQ(cleanCaptureDeviceLabel(QString(38, u'a') + emoji + u"z"_s), QString(38, u'a') + emoji);
    // The typing filter leaves spaces alone, since trimming during input would swallow the gap
    // before the next word. They still count towards the limit: 5 + 35 = 40.
    EXPECT_EQ(filterCaptureDeviceLabelTyping(u"  a  "_s + QString(40, u'b')), u"  a  "_s + QString(35, u'b'));
}

TEST(RingDeviceLabelsTest, ReportedNamesDropSerialsAndCutAtAWord)
{
    // A trailing number of five digits or more is dropped as a serial, one of four stays. Over 40
    // units the cut goes back to the last space, and a space directly after unit 40 counts, so
    // forty letters before " tail" survive whole.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"Phone 7 1234567890"_s, u"Phone 7"_s},
        {u"Phone 1234"_s, u"Phone 1234"_s},
        {u"ab\u200bcd\u2060"_s, u"abcd"_s}, // format characters
        {u"x"_s + QString(44, u'y'), u"x"_s + QString(39, u'y')}, // no space after 0: cut at 40
        {u"word "_s + QString(40, u'y'), u"word"_s},
        {QString(40, u'y') + u" tail"_s, QString(40, u'y')},
        {u"12345 \u200e"_s, std::nullopt},
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(ringDeviceReportedName(name), shown) << name.toStdString();
    EXPECT_EQ(ringDeviceReportedName(std::nullopt), std::nullopt);
}

TEST(RingDeviceLabelsTest, CaptureLabelsDropTheInvisibleListAndRefuseLoneSurrogates)
{
    // A lone surrogate refuses the whole label instead of being dropped from it. The characters
    // above U+FFFF in the list take two units each, so they have to be matched as code points, not
    // unit by unit.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"a"_s + QChar(0xdc00) + u"b"_s, std::nullopt},
        {u"a"_s + QChar(0xd800), std::nullopt},
        {u"a\u200db"_s, u"a\u200db"_s}, // joiners stay
        {u"a\u200cb\ufe0f"_s, u"a\u200cb\ufe0f"_s},
        {u"soft\u00adhyphen"_s, u"softhyphen"_s},
        {u"\u034f\u061c\u115f\u17b4\u180b\u200b\u202a\u2060\u206f\u3164\ufe00\ufeff\uffa0\ufff0x"_s, u"x"_s},
        {u"x\U0001BCA0\U0001D173\U000E0001\U000E0FFF"_s, u"x"_s},
        {u"  My\tPhone\u0007  "_s, u"My Phone"_s},
    };
    for (const auto &[text, cleaned] : cases)
        EXPECT_EQ(cleanCaptureDeviceLabel(text), cleaned) << text.toStdString();
    EXPECT_EQ(cleanCaptureDeviceLabel(std::nullopt), std::nullopt);
    // The typing filter refuses broken text as well, although it skips the trimming.
    EXPECT_EQ(filterCaptureDeviceLabelTyping(u"a"_s + QChar(0xdc00)), std::nullopt);
    // Labels that differ just in case or spacing share a key and so compare as equal.
    EXPECT_EQ(captureDeviceLabelCompareKey(u"  My   PHONE "_s), captureDeviceLabelCompareKey(u"my phone"_s));
}

TEST(RingDeviceLabelsTest, KindsComeFromTheSystemAndForIosTheModel)
{
    // The system is compared without regard to case or outer spaces. For iOS the model then
    // decides: an iPod counts as iPhone, and an empty model is treated like a missing one.
    const std::tuple<std::optional<QString>, QString, RingDeviceKind> cases[] = {
        {std::nullopt, u" Windows "_s, RingDeviceKind::windowsComputer},
        {std::nullopt, u"macOS"_s, RingDeviceKind::mac},
        {std::nullopt, u"linux"_s, RingDeviceKind::linuxComputer},
        {u"Pixel"_s, u"Android"_s, RingDeviceKind::androidPhone},
        {u"iPad Pro"_s, u"ios"_s, RingDeviceKind::iPad},
        {u"IPOD touch"_s, u" IOS "_s, RingDeviceKind::iPhone},
        {u"iPhone 15"_s, u"iOS"_s, RingDeviceKind::iPhone},
        {std::nullopt, u"ios"_s, RingDeviceKind::iPhoneOrIPad},
        {u""_s, u"ios"_s, RingDeviceKind::iPhoneOrIPad},
        {u"iPhone"_s, u"ipados"_s, RingDeviceKind::unknown},
    };
    for (const auto &[model, os, kind] : cases)
        EXPECT_EQ(ringDeviceKindFor(model, os), kind) << os.toStdString();
}

} // namespace labels_test
