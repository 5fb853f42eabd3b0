/*
 * Checks the opening of a .tlj file: finding the key from the key text, password and computer
 * name, decrypting, and inflating the store. Files come from writeTlj with single features
 * switched on or off, and openProblem reduces each attempt to a problem or to nothing. Much of the
 * weight lies on which problem is reported, since that decides whether the user is asked for a
 * secret, told that it is wrong, or told that the file is damaged. The counter mode, the inflation
 * and the text encodings are also tested directly.
 */
#include "tl_models/legacy_import/tlj/tlj_open.h"

#include "tl_models_testing/tlj_writer.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using testing::kTestKey;
using testing::TljFileSpec;
using testing::writeTlj;

// The text repeats so that it compresses well, which keeps the stored payload clearly shorter than
// the plain length.
const QByteArray kOpenStore = QByteArray("store bytes that repeat, repeat, repeat, repeat and repeat again").repeated(20);

// An opening without an exception still has to yield the original store, so nullopt means opened
// and the bytes are compared here.
std::optional<TljProblem> openProblem(const QByteArray &file, TljSecrets secrets, const TljKeyText &key = kTestKey)
{
    try {
        const TljOpened opened = openTlj(file, secrets, key);
        EXPECT_EQ(opened.store, kOpenStore);
        return std::nullopt;
    } catch (const TljException &e) {
        return e.problem();
    }
}

// Secrets typed for a file that needs none are ignored and not reported as wrong. A wrong key text
// gives damaged, because there is no password or name to blame.
TEST(TljOpen, AFileWithoutSecretsOpensWhateverIsTyped)
{
    for (const bool compress : {true, false}) {
        const QByteArray file = writeTlj(kOpenStore, {.compress = compress});
        EXPECT_EQ(openProblem(file, {}), std::nullopt);
        EXPECT_EQ(openProblem(file, {QStringLiteral("pw"), QStringLiteral("host")}), std::nullopt);
        // Only the right key text opens it.
        EXPECT_EQ(openProblem(file, {}, {QStringLiteral("another")}), TljProblem::damaged);
    }
}

TEST(TljOpen, PasswordCases)
{
    struct Case {
        const char *what;
        TljFileSpec spec;
        std::optional<QString> typed;
        std::optional<TljProblem> problem;
    };
    const QString pw = QStringLiteral("Caf\u00e9 42");
    // A wrong password can be named as such while the file holds a check value or a payload hash
    // to test it against; with both switched off, the same mistake is reported as damaged. An
    // empty password counts as none typed. The last two cases use the password as typed for the
    // key, and must open with the check value and without it.
    const Case cases[] = {
        {"no password typed", {.password = pw}, std::nullopt, TljProblem::needsPassword},
        {"empty password", {.password = pw}, QString(), TljProblem::needsPassword},
        {"right", {.password = pw}, pw, std::nullopt},
        {"wrong, check value", {.password = pw}, QStringLiteral("nope"), TljProblem::wrongPassword},
        {"wrong, no check value, payload hash", {.password = pw, .passwordCheck = false}, QStringLiteral("nope"),
            TljProblem::wrongPassword},
        {"wrong, no check value, no payload hash",
            {.password = pw, .passwordCheck = false, .payloadHash = false}, QStringLiteral("nope"),
            TljProblem::damaged},
        {"typed form second", {.password = pw, .passwordCheckTyped = true, .keyUsesTypedPassword = true}, pw,
            std::nullopt},
        {"typed form, no check value", {.password = pw, .passwordCheck = false, .keyUsesTypedPassword = true}, pw,
            std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openProblem(writeTlj(kOpenStore, c.spec), {c.typed, std::nullopt}), c.problem) << c.what;
}

TEST(TljOpen, ComputerNameCases)
{
    struct Case {
        const char *what;
        TljFileSpec spec;
        std::optional<QString> typed;
        std::optional<TljProblem> problem;
    };
    const QString office = QStringLiteral("OFFICE-PC");
    const QString fifteen = QStringLiteral("ABCDEFGHIJKLMNO");
    // The typed name is put in upper case and cut to 15 characters: "abcdefghijklmnopqrst" becomes
    // "ABCDEFGHIJKLMNO" and matches. Without a check value a wrong name is still reported as
    // wrongHost.
    const Case cases[] = {
        {"none typed", {.host = office}, std::nullopt, TljProblem::needsHost},
        {"upper case typed lower", {.host = office}, QStringLiteral("office-pc"), std::nullopt},
        {"20 characters, first 15", {.host = fifteen}, QStringLiteral("abcdefghijklmnopqrst"), std::nullopt},
        {"check value refuses", {.host = office}, QStringLiteral("home"), TljProblem::wrongHost},
        {"no check value, wrong name", {.host = office, .hostCheck = false}, QStringLiteral("home"),
            TljProblem::wrongHost},
        {"no check value, right form", {.host = office, .hostCheck = false}, office, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openProblem(writeTlj(kOpenStore, c.spec), {std::nullopt, c.typed}), c.problem) << c.what;
    // The name verified, the decryption failing: the file is blamed, not the name.
    EXPECT_EQ(openProblem(writeTlj(kOpenStore, {.host = office}), {std::nullopt, office}, {QStringLiteral("x")}),
        TljProblem::damaged);
}

TEST(TljOpen, TheCounterWrapsInItsFirstFourBytesOnly)
{
    TljField32 key {};
    key[0] = 9;
    TljField32 high {}, low {};
    for (int i = 0; i < 32; ++i)
        high[size_t(i)] = low[size_t(i)] = static_cast<unsigned char>(i + 1);
    // The first four bytes are set to the largest counter value in one start and to zero in the
    // other, while the bytes after them stay equal.
    for (int i = 0; i < 4; ++i) {
        high[size_t(i)] = 0xFF;
        low[size_t(i)] = 0x00;
    }
    const QByteArray zeros(32, '\0');
    // Encrypting zeros yields the bare key stream. After one step FF FF FF FF wraps to 00 00 00
    // 00, so the second block from high must equal the first from low; a carry into the fifth byte
    // would turn its 5 into 6 and change the block.
    const QByteArray stream = aesCtrVintra(key, high, zeros);
    EXPECT_EQ(stream.mid(16), aesCtrVintra(key, low, QByteArray(16, '\0')));
    // Guards against a counter that is ignored or never moves, as both blocks would then be the
    // same.
    EXPECT_NE(stream.left(16), stream.mid(16));
    // A short last block uses the start of its key stream block.
    EXPECT_EQ(aesCtrVintra(key, high, QByteArray(21, '\0')), stream.left(21));
}

TEST(TljOpen, LengthsAndInflation)
{
    // Stored plain: not inflated.
    EXPECT_EQ(openProblem(writeTlj(kOpenStore, {.compress = false}), {}), std::nullopt);
    // A plain length below the payload's: no inflation, wrong length.
    EXPECT_EQ(openProblem(writeTlj(kOpenStore, {.compress = false, .plainLength = std::uint32_t(kOpenStore.size() - 1)}), {}),
        TljProblem::damaged);
    // Inflating past the header's length, and short of it.
    EXPECT_EQ(openProblem(writeTlj(kOpenStore, {.plainLength = std::uint32_t(kOpenStore.size() - 1)}), {}), TljProblem::damaged);
    // The inflated data ends one byte before the promised length, and a short result is refused
    // just like a long one.
    EXPECT_EQ(openProblem(writeTlj(kOpenStore, {.plainLength = std::uint32_t(kOpenStore.size() + 1)}), {}), TljProblem::damaged);
    // A zlib head with a preset dictionary, and one that is not zlib.
    EXPECT_THROW((void)inflateTljStore(QByteArray("\x78\x20", 2), 10), TljException);
    // The low four bits of the first byte name the method, and zlib streams have 8 there for
    // deflate; 0x79 has 9.
    EXPECT_THROW((void)inflateTljStore(QByteArray("\x79\x9c", 2), 10), TljException);
}

TEST(TljOpen, SecretsNeverPrint)
{
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((TljSecrets {QStringLiteral("hunter2"), QStringLiteral("pc")}).toString(),
        QStringLiteral("TljSecrets(<hidden>)"));
    EXPECT_EQ(passwordHex(QStringLiteral("a\u00e9")), QStringLiteral("61E9"));
    // The expected value needs its length of 4, since the zero byte after 'A' would otherwise end
    // it. The euro sign, U+20AC, is written low byte first.
    EXPECT_EQ(utf16LeOfAnsi(QStringLiteral("A\u20ac")), QByteArray("A\0\xac\x20", 4));
}

} // namespace
} // namespace tl
