/*
 * Checks the privacy policy row of the account tab in two steps: first the function that turns the
 * switch and the site into an address or nothing, then the row itself in a shown tab. The
 * fixture's build() puts the address into an AccountContext and makes a new window around a new
 * AccountTab. Pressing the row runs the context's openPage, which logs the address in asked and
 * answers with opens. A refusal comes back to the tests as the current snack of the shared host.
 */
#include "identity_fakes.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/privacy_policy_row.h"
#include "tl_ui_destination/area_module.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::childOrNull;
using test_support::IdentityWorld;
using test_support::spinUntil;

TEST(PrivacyPolicyPage, OnlyWithTheSwitchOnAndAWebSite)
{
    const QUrl page(QStringLiteral("https://maker.example/privacy-policy/"));
    const std::tuple<bool, const char *, std::optional<QUrl>> cases[] = {
        {false, "https://maker.example", std::nullopt},
        {true, "https://maker.example", page},
        {true, "https://maker.example/", page},
        {true, "https://maker.example/en/", QUrl(QStringLiteral("https://maker.example/en/privacy-policy/"))},
        {true, "http://127.0.0.1:8080", QUrl(QStringLiteral("http://127.0.0.1:8080/privacy-policy/"))},
        {true, "", std::nullopt},
        {true, "http://maker.example", std::nullopt},
        {true, "file:///etc/passwd", std::nullopt},
        {true, "https://maker.example/?x=1", std::nullopt},
        {true, "https://user@maker.example", std::nullopt},
        {true, "maker.example", std::nullopt},
    };
    for (const auto &[shown, site, expected] : cases) {
        SCOPED_TRACE(site);
        EXPECT_EQ(privacyPolicyPage(shown, QString::fromLatin1(site)), expected);
    }
    EXPECT_EQ(builtPrivacyPolicyPage(), std::nullopt) << "the row ships off";
}

class PrivacyPolicyRowTest : public ::testing::Test {
protected:
    PrivacyPolicyRowTest()
    {
        // The reminders card is a bare label with an object name, which gives the order check a
        // widget to find. It has to be installed before build(), because the tab is made with a
        // pointer to this door.
        AreaModule reminders;
        reminders.cards[CardId::reminderSection] = [](QWidget *parent, const OpenPage &) -> QWidget * {
            auto *section = new QLabel(parent);
            section->setObjectName(QStringLiteral("reminder-section"));
            return section;
        };
        (void)door.install(std::move(reminders));
    }
    void build(std::optional<QUrl> page)
    {
        // On the first call the pointer is null and the delete does nothing. On a second call in
        // the same test it removes the old window, and the old tab with it, before tab is set
        // again.
        delete window.data();
        AccountContext context = world.context();
        context.door = &door;
        context.privacyPolicy = std::move(page);
        // Nothing is awaited here, so the address is logged during the call itself. opens is read
        // through this at that moment, so a test can change it after build() and the next press
        // sees the new value.
        context.openPage = [this](QString address) -> QCoro::Task<bool> {
            asked.append(address);
            co_return opens;
        };
        // The window has no parent, so the fixture owns it and must delete it.
        window = new QWidget;
        (void)new design::SnackBarScope(snacks, window);
        auto *column = new QVBoxLayout(window);
        tab = new AccountTab(context, window);
        column->addWidget(tab);
        window->show();
    }
    // The window goes before the members are destroyed, since its widgets were given the door and
    // the snack host.
    void TearDown() override { delete window.data(); }
    // No current snack reads as an empty string, so a test can compare without checking for null.
    [[nodiscard]] QString snack() const { return snacks.current() ? snacks.current()->text : QString(); }

    // Declared ahead of snacks, which takes this world's clock when it is constructed.
    IdentityWorld world;
    ModuleDoor door {{}};
    design::SnackBarHost snacks {world.clock};
    QPointer<QWidget> window;
    AccountTab *tab = nullptr;
    QStringList asked;
    bool opens = true;
};

TEST_F(PrivacyPolicyRowTest, ShownOnlyWithTheSwitchOn)
{
    // The site is a good one here, so the switch alone accounts for the missing row. Finding the
    // reminders label proves that the tab did build its content.
    build(privacyPolicyPage(false, QStringLiteral("https://maker.example")));
    EXPECT_NE(childOrNull<QWidget>(tab, "reminder-section"), nullptr);
    EXPECT_EQ(childOrNull<QPushButton>(tab, "privacy-policy-row"), nullptr);

    build(privacyPolicyPage(true, QStringLiteral("https://maker.example")));
    auto *row = child<QPushButton>(tab, "privacy-policy-row");
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->accessibleName(), AccountTexts(l10n(tab)).privacyPolicyTitle());
    // Positions are compared in the tab's own layout. A row outside it would have index -1 and
    // fail, as no index is smaller.
    auto *column = qobject_cast<QVBoxLayout *>(tab->layout());
    EXPECT_LT(column->indexOf(child<QWidget>(tab, "reminder-section")), column->indexOf(row))
        << "the row comes after the reminders section";
}

TEST_F(PrivacyPolicyRowTest, OpensThroughTheOpenerAndSaysWhenItCouldNot)
{
    build(privacyPolicyPage(true, QStringLiteral("https://maker.example")));
    const QString address = QStringLiteral("https://maker.example/privacy-policy/");
    QTest::mouseClick(child<QPushButton>(tab, "privacy-policy-row"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked, QStringList {address});
    EXPECT_EQ(snack(), QString());

    // The second press goes through the keyboard: Space activates a focused push button just as a
    // click does.
    opens = false;
    auto *row = child<QPushButton>(tab, "privacy-policy-row");
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Space);
    // Waits for the snack and not for the second address, because the address is logged before the
    // answer gets back to the row.
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(snack(), AccountTexts(l10n(tab)).privacyPolicyNotOpened(address));
    EXPECT_TRUE(snacks.current()->isFailure());
}

} // namespace
} // namespace tl::ui
