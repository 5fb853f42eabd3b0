// The document world, the app-wide state that follows it and the snack bars:
// the wiring the application gives the pages and dialogs that work on the
// open document. Every screen's tests build on it.
#pragma once

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"
#include "tl_testing/await.h"
#include "tl_testing/document_world.h"
#include "tl_testing/spin_until.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl::ui::page_testing {

inline QDeadlineTimer patience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

using test_support::await;

inline bool eventually(const std::function<bool()> &condition)
{
    return test_support::spinUntil(condition, patience());
}

class PageFixture : public ::testing::Test, public test_support::DocumentWorld {
protected:
    // A Friday in November unless the tests need another day: the budget
    // windows of the list tests hold it.
    explicit PageFixture(QDateTime start = QDateTime(QDate(2026, 11, 20), QTime(13, 7), Qt::LocalTime))
        : DocumentWorld(std::move(start))
    {
        state = std::make_unique<AppState>(AppStateOverrides {
            .supportBase = dir.path(), .sessions = manager.get(), .userPreferences = &userPreferences});
    }
    ~PageFixture() override
    {
        shown.reset();
        // A dialog a test left open reads the state, and the next test's
        // focus change would reach it after the state is gone.
        QList<QPointer<QDialog>> left;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(window))
                left.append(dialog);
        for (const QPointer<QDialog> &dialog : left)
            delete dialog.data();
        state.reset();
    }

    // Runs fn on the open document and waits for it.
    template<class F> auto onDocument(F fn)
    {
        DocumentDatabase *database = state->document().database().value();
        EXPECT_NE(database, nullptr);
        return await(database->run(std::move(fn)));
    }

    // Runs the test's own SQL on the open document.
    void exec(const QString &sql)
    {
        onDocument([sql](db::AppDatabase &d) { (void)db::detail::execute(d, sql); });
    }

    // The visible widget of the type (and name) in the window of `under`
    // once there is one; null when none came.
    template<class T> T *waitFor(QWidget *under, const QString &name = {})
    {
        T *found = nullptr;
        EXPECT_TRUE(eventually([&] {
            for (T *w : under->window()->findChildren<T *>(name))
                if (w->isVisible())
                    found = w;
            return found != nullptr;
        }));
        return found;
    }

    // Shows the page in the active window, so focus behaves as for a user;
    // what fails on it goes to the fixture's snack bars.
    template<class P> P &show(std::unique_ptr<P> page, QSize size = {900, 640})
    {
        P &ref = *page;
        new design::SnackBarScope(snacks, page.get());
        page->resize(size);
        page->show();
        QApplication::setActiveWindow(page.get());
        shown = std::move(page);
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown.get()));
        return ref;
    }

    // A window whose root carries the dark theme, as the application's does,
    // with a page inside it to open dialogs over; returns the page.
    QWidget &showInDarkRoot(QSize size = {1200, 800})
    {
        auto window = std::make_unique<QWidget>();
        darkRoot = new QWidget(window.get());
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(darkRoot);
        design::applyTheme(*darkRoot, darkTheme);
        auto *page = new QWidget(darkRoot);
        (new QVBoxLayout(darkRoot))->addWidget(page);
        show(std::move(window), size);
        return *page;
    }
    // A dialog drawn in the dark theme: parented under the themed root, with
    // the theme's window colour behind it.
    void expectDark(QWidget *dialog)
    {
        ASSERT_NE(dialog, nullptr);
        QWidget *under = dialog->parentWidget();
        while (under && under != darkRoot)
            under = under->parentWidget();
        EXPECT_EQ(under, darkRoot) << dialog->objectName().toStdString();
        EXPECT_EQ(dialog->palette().color(dialog->backgroundRole()).rgb(),
            darkTheme.palette().color(QPalette::Window).rgb())
            << dialog->objectName().toStdString();
    }

    MemoryUserPreferences userPreferences;
    std::unique_ptr<AppState> state;
    design::AppTheme darkTheme
        = design::AppTheme::fromAccent(design::themePresets().front().accent, design::Brightness::dark);
    QWidget *darkRoot = nullptr;
    design::SnackBarHost snacks {clock};
    std::unique_ptr<QWidget> shown;
};

} // namespace tl::ui::page_testing
