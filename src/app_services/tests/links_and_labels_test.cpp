/*
 * Covers the labels shown for investment transaction types and the rules for opening links and
 * attachments. Addresses are checked before they reach the opener, and on Windows they are also
 * escaped for a cmd command line. Attachments are resolved to a real path inside their folder, and
 * programs are refused. A recording opener shows what got through.
 */
#include "tl_app_services/enumeration_labels.h"
#include "tl_app_services/link_opening.h"

#include "tl_core/enums.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using test_support::resultOf;

TEST(EnumerationLabels, InvestmentTypesReadAsTheirNames)
{
    using T = InvestmentTransactionType;
    const std::pair<T, const char *> cases[] = {
        {T::buy, "Buy"},
        {T::sell, "Sell"},
        {T::dividend, "Dividend"},
        {T::reinvest, "Reinvested dividend"},
        {T::add, "Shares added"},
        {T::remove, "Shares removed"},
        {T::shortTermCapitalGain, "Short-term capital gain"},
        {T::longTermCapitalGain, "Long-term capital gain"},
        {T::reinvestShortTermCapitalGain, "Reinvested short-term capital gain"},
        {T::reinvestLongTermCapitalGain, "Reinvested long-term capital gain"},
    };
    const AppLocalizationsEn en;
    for (const auto &[type, label] : cases) {
        // The call without a localization must agree with the English one, so both are held to the
        // same table.
        EXPECT_EQ(investmentTransactionTypeLabel(type), QLatin1String(label));
        EXPECT_EQ(investmentTransactionTypeLabelIn(en, type), QLatin1String(label));
    }
}

// Checks run on the address first, then escaping. An accepted address is percent-encoded where
// needed, and then each & and % gets a caret, because cmd would otherwise act on them.
TEST(LinkOpening, WindowsStartArgumentsAcceptOnlyWebAndMailLinks)
{
    const struct {
        QString address;
        std::optional<QString> target; // nothing: refused
    } cases[] = {
        {u"https://example.org/help?a=1&b=2"_s, u"https://example.org/help?a=1^&b=2"_s},
        {u"http://example.org/a|b<c>d^e"_s,
            u"http://example.org/a%7Cb%3Cc%3Ed%5Ee"_s.replace(u"%"_s, u"^%"_s)},
        {u"https://example.org/100%25"_s, u"https://example.org/100^%25"_s},
        // A blank is encoded, so nothing reaches cmd unescaped.
        {u"https://example.org/a b&c"_s, u"https://example.org/a^%20b^&c"_s},
        {u"mailto:help@example.org?subject=Hi&body=x"_s, u"mailto:help@example.org?subject=Hi^&body=x"_s},
        {u"https://example.org/\"&calc"_s, std::nullopt},
        {u"https://example.org/a\nb"_s, std::nullopt},
        {u"file:///C:/Windows/System32/calc.exe"_s, std::nullopt},
        {u"C:\\Windows\\System32\\calc.exe"_s, std::nullopt},
        {u"calc.exe"_s, std::nullopt},
        {u"javascript:alert(1)"_s, std::nullopt},
        {u"ms-settings:privacy"_s, std::nullopt},
        {u"https://"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto args = windowsStartArguments(c.address);
        if (!c.target) {
            EXPECT_FALSE(args) << c.address.toStdString();
            continue;
        }
        ASSERT_TRUE(args) << c.address.toStdString();
        // The empty string takes the place of the window title: start reads a first quoted
        // argument as the title, so without it a quoted address could be mistaken for one.
        EXPECT_EQ(*args, (QStringList {u"/c"_s, u"start"_s, QString(), *c.target}));
    }
}

// Lists the URLs handed over whatever it answers, so a refused address can be told from one the
// platform failed to open.
struct RecordingOpener final : LinkOpener {
    QList<QUrl> opened;
    bool answer = true;
    QCoro::Task<bool> open(QUrl url) override
    {
        opened.append(url);
        co_return answer;
    }
};

TEST(LinkOpening, RefusedAddressesNeverReachThePlatform)
{
    RecordingOpener opener;
    EXPECT_TRUE(resultOf(launchUrlReportingFailure(opener, u"mailto:help@example.org"_s)));
    EXPECT_FALSE(resultOf(launchUrlReportingFailure(opener, u"file:///etc/passwd"_s)));
    // No result is checked here; the absence of this path from the opened list below is the proof.
    resultOf(launchUrl(opener, u"/usr/bin/xterm"_s));
    // From here the address is accepted and passed on, yet the caller still gets false, because
    // the opener reported failure.
    opener.answer = false;
    EXPECT_FALSE(resultOf(launchUrlReportingFailure(opener, u"https://example.org"_s)));
    EXPECT_EQ(
        opener.opened, (QList<QUrl> {QUrl(u"mailto:help@example.org"_s), QUrl(u"https://example.org"_s)}));
}

TEST(LinkOpening, AttachmentsOpenOnlyFromInsideTheirFolderAndNeverAsPrograms)
{
    QTemporaryDir root;
    const QString folder = root.filePath(u"attachments"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto write = [](const QString &path, QFileDevice::Permissions extra = {}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // Replaces the whole set of permissions, so a file is executable only when the caller asks
        // for it.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra);
    };
    write(folder + u"/receipt.pdf"_s);
    write(folder + u"/setup.exe"_s);
    // Has no execute permission, so its ending alone must give it away, whatever the case of the
    // letters.
    write(folder + u"/run.SH"_s);
    // The opposite case: no ending, so the execute permission is what rules it out.
    write(folder + u"/tool"_s, QFileDevice::ExeOwner);
    write(root.filePath(u"outside.pdf"_s));
    // The link lies inside the folder but leads out of it, so it must be judged by its target.
    QFile::link(root.filePath(u"outside.pdf"_s), folder + u"/link.pdf"_s);

    // Compared as a canonical path, since the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(openableAttachment(folder, u"receipt.pdf"_s),
        QFileInfo(folder + u"/receipt.pdf"_s).canonicalFilePath());
    // Besides the programs, these leave the folder by "..", by a link or by an absolute path, name
    // no existing file, or name the folder itself.
    for (const QString &refused : {u"setup.exe"_s, u"run.SH"_s, u"tool"_s, u"../outside.pdf"_s, u"link.pdf"_s,
             u"missing.pdf"_s, root.filePath(u"outside.pdf"_s), u"."_s})
        EXPECT_FALSE(openableAttachment(folder, refused)) << refused.toStdString();

    RecordingOpener opener;
    EXPECT_TRUE(resultOf(openAttachment(opener, folder, u"receipt.pdf"_s)));
    EXPECT_FALSE(resultOf(openAttachment(opener, folder, u"setup.exe"_s)));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_TRUE(opener.opened[0].isLocalFile());
}

} // namespace
} // namespace tl
