/*
 * Checks preferences kept as small JSON files, from the bytes on disk up to the value a launch
 * starts with. The Prefs tests work in a temporary folder, where two stores save through one
 * shared writer and the results are compared with the files themselves, some of them filled with
 * broken content first. The PreferenceController tests leave the disk out: their store holds loads
 * and saves at gates, so that a test decides in which order they end.
 */
#include "tl_core/io/atomic_write.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/launch_preferences.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/prefs/theme_choice.h"

#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::resultOf;
using test_support::spinUntil;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Goes past AtomicFileWriter, so that a test can lay down content no store would write. The file
// is closed when f goes out of scope, before the caller loads it.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Prefs : ::testing::Test {
    // The order of the members matters: folder takes its path from base, and both stores are built
    // from folder and writer.
    QTemporaryDir base;
    SupportFolder folder {base.path()};
    AtomicFileWriter writer;
    NumberFormatPreferenceStore numbers {folder, writer};
    ThemePreferenceStore themes {folder, writer};
};

TEST_F(Prefs, AtomicWriteReplacesWholeFilesAndReportsItsOwnFailure)
{
    const QString path = folder.filePath(QStringLiteral("a.json"));
    // Both writes to one path are asked for before either result is taken, so the content expected
    // is that of the later call.
    auto first = writer.atomicWriteString(path, QStringLiteral("A"));
    auto second = writer.atomicWriteString(path, QStringLiteral("Bé"));
    resultOf(first);
    resultOf(second);
    EXPECT_EQ(readAll(path), QByteArray("B\xc3\xa9")) << "UTF-8 without a byte-order mark";
    EXPECT_FALSE(writer.isWriting(path));

    // A target that is a folder, and a folder that does not exist, both fail
    // this write only and leave nothing behind.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("dir.json")));
    auto overFolder
        = writer.atomicWriteString(folder.filePath(QStringLiteral("dir.json")), QStringLiteral("x"));
    EXPECT_THROW(resultOf(overFolder), FileWriteFailure);
    auto missing
        = writer.atomicWriteString(folder.filePath(QStringLiteral("no/such.json")), QStringLiteral("x"));
    EXPECT_THROW(resultOf(missing), FileWriteFailure);
    auto after = writer.atomicWriteString(path, QStringLiteral("C"));
    resultOf(after);
    EXPECT_EQ(readAll(path), QByteArray("C"));
    // dir.json is a folder and so is not listed; a visible temporary file left by a failed write
    // would show up here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList {QStringLiteral("a.json")});
}

TEST_F(Prefs, StoresWriteOneCompactMemberAndLoadLeniently)
{
    // Saving the default through the store does write a file, while loadLaunchTheme, tested
    // further down, writes none for it.
    resultOf(themes.save(ThemeChoice {}));
    EXPECT_EQ(readAll(themes.path()), QByteArray(R"({"theme":"slate_teal||0|0"})"));

    struct Case {
        const char *content; // nullptr: no file
        bool present;
    };
    // "CP" shows that the case of a code counts, and "other" that a good code under another
    // member's name is not picked up.
    const Case cases[] = {
        {nullptr, false},
        {"", false},
        {"[]", false},
        {"42", false},
        {"{}", false},
        {R"({"numberFormat":5})", false},
        {R"({"numberFormat":"xx"})", false},
        {R"({"numberFormat":"CP"})", false},
        {R"({"other":"pc"})", false},
        {R"({"numberFormat":"pc"})", true},
    };
    for (const auto &c : cases) {
        QFile::remove(numbers.path());
        if (c.content)
            writeRaw(numbers.path(), c.content);
        const auto loaded = resultOf(numbers.load());
        EXPECT_EQ(loaded.has_value(), c.present) << (c.content ? c.content : "(no file)");
        if (c.present) {
            EXPECT_EQ(*loaded, NumberFormatChoice::pointComma);
        }
        // This includes the empty file: it holds no JSON value, yet stays in place, whereas the
        // cut-off text of a later test is moved.
        if (c.content) {
            EXPECT_TRUE(QFile::exists(numbers.path())) << c.content << ": a JSON file stays where it is";
        }
    }
}

TEST_F(Prefs, ALoadFromAFolderNotYetMadeReadsNothingAndLeavesItUnmade)
{
    const SupportFolder unmade(base.filePath(QStringLiteral("later")));
    NumberFormatPreferenceStore fresh {unmade, writer};
    EXPECT_FALSE(resultOf(fresh.load()).has_value());
    EXPECT_FALSE(QDir(base.filePath(QStringLiteral("later"))).exists());
    resultOf(fresh.save(NumberFormatChoice::pointComma));
    EXPECT_EQ(resultOf(fresh.load()), NumberFormatChoice::pointComma) << "a save makes the folder";
}

TEST_F(Prefs, AFileThatIsNotJsonIsMovedAsideBeforeTheNextSaveReplacesIt)
{
    // The closing brace is missing, so the parse fails as a whole, although the member could still
    // be made out.
    writeRaw(numbers.path(), "{\"numberFormat\":\"pc\"");
    EXPECT_EQ(resultOf(numbers.load()), std::nullopt);
    EXPECT_FALSE(QFile::exists(numbers.path()));
    EXPECT_EQ(
        readAll(numbers.path() + PreferenceFile::unreadableSuffix), QByteArray("{\"numberFormat\":\"pc\""));

    resultOf(numbers.save(NumberFormatChoice::spaceComma));
    EXPECT_EQ(resultOf(numbers.load()), NumberFormatChoice::spaceComma);
    EXPECT_TRUE(QFile::exists(numbers.path() + PreferenceFile::unreadableSuffix));

    // Each later unreadable file gets a name of its own; none replaces another.
    for (const QByteArray &second : {QByteArray("second"), QByteArray("third")}) {
        writeRaw(numbers.path(), second);
        EXPECT_EQ(resultOf(numbers.load()), std::nullopt);
    }
    const QString aside = numbers.path() + PreferenceFile::unreadableSuffix;
    EXPECT_EQ(readAll(aside), QByteArray("{\"numberFormat\":\"pc\""));
    EXPECT_EQ(readAll(aside + QStringLiteral("-2")), QByteArray("second"));
    EXPECT_EQ(readAll(aside + QStringLiteral("-3")), QByteArray("third"));
}

TEST_F(Prefs, TheSweepRemovesOnlyWhatKilledWritesLeft)
{
    const QStringList left {QStringLiteral("numberFormat.json.partial-0badf00d"),
        QStringLiteral("window_state.json.partial-12345678")};
    // Each name misses the pattern of the two above, a name and then ".partial-" with eight
    // lower-case hex digits, in one way: seven digits in 0badf00, nine in 0badf00d0, a g in
    // 0badf0g0, upper case, text after it, or nothing before it.
    const QStringList kept {QStringLiteral("numberFormat.json"), QStringLiteral("a.partial-0badf00"),
        QStringLiteral("a.partial-0BADF00D"), QStringLiteral("notes.partial-0badf00d.txt"),
        QStringLiteral("numberFormat.json.unreadable"), QStringLiteral(".partial-0badf00d"),
        QStringLiteral("a.partial-0badf00d0"), QStringLiteral("a.partial-0badf0g0")};
    for (const QString &name : left + kept)
        writeRaw(folder.filePath(name), "x");
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("sub")));
    writeRaw(folder.filePath(QStringLiteral("sub/b.json.partial-0badf00d")), "x");

    EXPECT_EQ(sweepLeftoverWrites(folder.path()), 2);
    // The kept name that starts with a dot is hidden on Unix, and QDir leaves hidden files out
    // unless asked.
    QStringList remaining = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    remaining.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(remaining, expected);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("sub/b.json.partial-0badf00d"))));
}

// A store whose loads and saves wait until the test lets them go.
struct SlowStore final : PreferenceStore<NumberFormatChoice> {
    std::optional<NumberFormatChoice> stored;
    OneShot<void> loadGate;
    // Shared pointers, because the vector may grow while an earlier save is suspended, and that
    // save's gate must stay where it is.
    std::vector<std::shared_ptr<OneShot<void>>> saveGates;
    std::vector<NumberFormatChoice> saved;
    int loads = 0;
    QCoro::Task<std::optional<NumberFormatChoice>> load() override
    {
        // Counted before the wait, so a test can tell that a load has begun while it is still
        // held.
        ++loads;
        co_await loadGate.wait();
        co_return stored;
    }
    QCoro::Task<void> save(NumberFormatChoice v) override
    {
        // The gate is listed before the coroutine suspends, so the size of the list tells how many
        // saves have been called.
        auto gate = saveGates.emplace_back(std::make_shared<OneShot<void>>());
        co_await gate->wait();
        saved.push_back(v);
        stored = v;
    }
};

TEST(PreferenceController, SavesInCallOrderAndShowsEachChoiceAtOnce)
{
    SlowStore store;
    store.loadGate.set();
    NumberFormatController controller(store, NumberFormatChoice::commaPoint);
    controller.set(NumberFormatChoice::pointComma);
    controller.set(NumberFormatChoice::spaceComma);
    EXPECT_EQ(controller.value(), NumberFormatChoice::spaceComma) << "before anything is written";
    ASSERT_EQ(store.saveGates.size(), 1u) << "the second save waits for the first";
    // Setting the gate resumes the first save, and the controller starts the next one within this
    // call: no event loop runs before the size is checked again.
    store.saveGates[0]->set();
    ASSERT_EQ(store.saveGates.size(), 2u);
    store.saveGates[1]->set();
    EXPECT_EQ(store.saved, (std::vector {NumberFormatChoice::pointComma, NumberFormatChoice::spaceComma}));
    EXPECT_EQ(store.loads, 0) << "a seeded controller never reads its file";
}

TEST(PreferenceController, UnseededReadsItsFileOnceButTheUsersChoiceWins)
{
    SlowStore store;
    store.stored = NumberFormatChoice::apostrophePoint;
    {
        NumberFormatController controller(store);
        EXPECT_EQ(controller.value(), NumberFormatChoice::automatic);
        ASSERT_TRUE(spinUntil([&] { return store.loads == 1; }));
        store.loadGate.set();
        EXPECT_EQ(controller.value(), NumberFormatChoice::apostrophePoint);
    }
    SlowStore late;
    late.stored = NumberFormatChoice::apostrophePoint;
    NumberFormatController controller(late);
    (void)controller.value();
    // The choice has to arrive while the load is under way, so set waits until the load has begun.
    ASSERT_TRUE(spinUntil([&] { return late.loads == 1; }));
    controller.set(NumberFormatChoice::pointComma);
    // The load now ends with apostrophePoint, which must not replace the choice made in the
    // meantime.
    late.loadGate.set();
    EXPECT_EQ(controller.value(), NumberFormatChoice::pointComma);
    // The choice is written: no save is left waiting when the test ends.
    ASSERT_EQ(late.saveGates.size(), 1u);
    late.saveGates[0]->set();
    EXPECT_EQ(late.saved, std::vector {NumberFormatChoice::pointComma});
}

TEST_F(Prefs, LaunchValuesFallBackAndTheOlderThemeSettingIsCopiedOnce)
{
    EXPECT_EQ(resultOf(loadLaunchChoice<NumberFormatChoice>(numbers)), NumberFormatChoice::automatic);
    writeRaw(numbers.path(), R"({"numberFormat":"sc"})");
    EXPECT_EQ(resultOf(loadLaunchChoice<NumberFormatChoice>(numbers)), NumberFormatChoice::spaceComma);

    int legacyReads = 0;
    auto legacy = [&](std::optional<QString> value) -> LegacyThemeSetting {
        return [&legacyReads, value]() -> QCoro::Task<std::optional<QString>> {
            ++legacyReads;
            co_return value;
        };
    };
    EXPECT_EQ(resultOf(loadLaunchTheme(themes, legacy(std::nullopt))), ThemeChoice {});
    EXPECT_FALSE(QFile::exists(themes.path())) << "no file for the default";

    const ThemeChoice launch = resultOf(loadLaunchTheme(themes, legacy(QStringLiteral("indigo||2|1"))));
    EXPECT_EQ(launch,
        (ThemeChoice {.presetId = QStringLiteral("indigo"), .mode = ThemeMode::dark, .colorblind = true}));
    EXPECT_EQ(readAll(themes.path()), QByteArray(R"({"theme":"indigo||2|1"})"));
    EXPECT_EQ(resultOf(loadLaunchTheme(themes, legacy(QStringLiteral("rose||0|0")))), launch)
        << "the file wins";
    // One read found no setting and one found indigo; with the file there, rose was never asked
    // for.
    EXPECT_EQ(legacyReads, 2);
}

} // namespace
} // namespace tl
