// The Software Update section over the running updater: the check button
// stages an update from the stand-in's feed, and "Restart to update" closes
// the window only after the staged update went to the swap helper.
#include "app_updater.h"

#include "archive_maker.h"
#include "install_support.h"
#include "update_test_support.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_state/app_state.h"
#include "tl_testing/page_fixture.h"
#include "tl_ui_settings/settings_page.h"
#include "tl_ui_settings/update_section.h"
#include "tl_update_publish/feed_publisher.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using page_testing::eventually;

using update::test::RecordingLauncher;
using update::test::writeFile;

class UiUpdateSection : public page_testing::PageFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_standin.start());
        m_install = dir.path() + u"/opt/tillora"_s;
        // Puts the helper into the install folder before the updater is built over it.
        update::test::installHelper(m_install);
        m_updater = std::make_unique<app::AppUpdater>(app::AppUpdater::Options {.clock = clock,
            .writer = writer,
            .supportDirectory = dir.path() + u"/updater"_s,
            .installDirectory = m_install,
            .executableName = u"tillora"_s,
            .recoveryDirectory = dir.path() + u"/recovery"_s,
            .runningVersion = u"2.0.0"_s,
            .runningSequence = 3,
            .launcher = &m_launcher,
            .feed = update::UpdateFeed {
                .endpoint = {.scheme = u"http"_s, .host = u"127.0.0.1"_s, .port = m_standin.port()},
                .basePath = u"/updates"_s,
                .trust = {m_tag, {m_keys.publicKey}}}});
    }
    void TearDown() override
    {
        // The page goes before the updater it was attached to, and both go before the launcher,
        // writer and state they were given.
        m_page.reset();
        m_updater.reset();
    }

    // The sequence is also the middle number of the version: publish(7) offers 2.7.0. It has to be
    // above the running sequence, 3, to count as an update.
    void publish(qint64 sequence)
    {
        const QString archive = dir.path() + u"/atelio-2.%1.0.tar.gz"_s.arg(sequence);
        update::test::makeArchive(archive,
            {update::test::program("tillora", "#!/bin/sh\n"),
                update::test::file("data/libtillora_app.so", "m"),
                update::test::program("tl_update_helper", "helper")});
        (void)update::publishRelease(m_data.path() + u"/updates"_s,
            {.version = u"2.%1.0"_s.arg(sequence),
                .sequence = sequence,
                .platform = update::currentPlatformName(),
                .archivePath = archive,
                .baseUrl = m_standin.origin() + u"/updates"_s},
            m_keys, m_tag);
    }
    // Settings on its Software Update tab, as the window the updater holds.
    UpdateSection &showSection()
    {
        m_page = std::make_unique<SettingsPage>(
            SettingsContext {.area = state->settingsPages(), .clock = clock});
        m_page->resize(900, 700);
        m_page->show();
        QApplication::setActiveWindow(m_page.get());
        // Attached before the tab is chosen, so the section comes up with the updater's services
        // already in the state.
        m_updater->attach(state->services(), m_page.get());
        state->navigation().settingsJumpToTab().set(SettingsTab::softwareUpdate);
        // Searches the current tab alone, so a jump that did not reach Software Update gives no
        // section.
        auto *section = m_page->findChild<QTabWidget *>(u"settings-tabs"_s)
                            ->currentWidget()
                            ->findChild<UpdateSection *>();
        EXPECT_NE(section, nullptr);
        return *section;
    }
    // Gives null when there is no such button, which is how the test sees that the restart button
    // has not appeared yet.
    static QPushButton *button(UpdateSection &section, const char *name)
    {
        return section.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // A missing label reads as empty text, so comparing it with the expected words fails instead
    // of crashing.
    static QString label(UpdateSection &section, const char *name)
    {
        const auto *shown = section.findChild<QLabel *>(QString::fromLatin1(name));
        return shown ? shown->text() : QString();
    }

    QTemporaryDir m_data;
    // Declared after m_data, whose path its initializer reads.
    standin::CloudStandin m_standin {{.dataDir = m_data.path()}};
    // The same pair signs the release and supplies the public key the updater trusts; the tag is
    // shared in the same way. Both are made anew for each test.
    update::SigningKeyPair m_keys = update::SigningKeyPair::generate();
    QByteArray m_tag = update::test::randomDomainTag();
    QString m_install;
    RecordingLauncher m_launcher;
    std::unique_ptr<app::AppUpdater> m_updater;
    std::unique_ptr<SettingsPage> m_page;
};

TEST_F(UiUpdateSection, CheckingStagesTheUpdateAndRestartHandsItToTheHelperBeforeTheWindowCloses)
{
    publish(7);
    UpdateSection &section = showSection();
    EXPECT_EQ(label(section, "update-last-checked"), u"never"_s);
    ASSERT_NE(button(section, "update-check"), nullptr);
    EXPECT_EQ(button(section, "update-check")->text(), u"Check for updates now"_s);
    QTest::mouseClick(button(section, "update-check"), Qt::LeftButton);
    // The button is looked up again on each try, as it does not exist until the update is staged.
    ASSERT_TRUE(eventually([&] { return button(section, "update-restart") != nullptr; }));
    EXPECT_EQ(label(section, "update-available"), u"2.7.0 — ready to install on restart"_s);
    EXPECT_EQ(label(section, "update-last-checked"), u"just now"_s);
    EXPECT_FALSE(button(section, "update-check")->isEnabled()) << "an update is ready";

    QTest::mouseClick(button(section, "update-restart"), Qt::LeftButton);
    // Checked straight after the click, before waiting, to show that the window does not close at
    // once.
    EXPECT_TRUE(m_page->isVisible()) << "the close waits for the install";
    ASSERT_TRUE(eventually([&] { return !m_page->isVisible(); }));
    // By the time the window is gone, the helper must have been started, and just once.
    ASSERT_EQ(m_launcher.started.size(), 1);
    const QStringList &arguments = m_launcher.started.front().second;
    // Guards the positions read below: the install folder at 1, the folder with .old added at 3
    // and the staged sequence at 5.
    ASSERT_EQ(arguments.size(), 7);
    EXPECT_EQ(arguments[1], m_install);
    EXPECT_EQ(arguments[3], m_install + u".old"_s);
    EXPECT_EQ(arguments[5], u"7"_s);
}

TEST_F(UiUpdateSection, ClosingWithNothingStagedClosesTheWindowAndConfirmsTheLaunch)
{
    (void)showSection();
    // Nothing was published, so the start has no update to act on.
    EXPECT_FALSE(test_support::await(m_updater->atStart()));
    m_page->close();
    ASSERT_TRUE(eventually([&] { return !m_page->isVisible(); }));
    // An ordinary close must not start the helper.
    EXPECT_TRUE(m_launcher.started.isEmpty());
    QFile counter(dir.path() + u"/updater/update_boot_attempts.json"_s);
    ASSERT_TRUE(counter.open(QIODevice::ReadOnly));
    // The counter has to be on disk and at zero after the close, so this launch is not held as a
    // failed one.
    EXPECT_TRUE(counter.readAll().contains("\"attempts\":0"));
}

} // namespace
} // namespace tl::ui
