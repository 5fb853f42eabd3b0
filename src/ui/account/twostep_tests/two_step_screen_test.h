#pragma once

#include "two_step_fakes.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_testing/spin_until.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tl::test_support {

// A shown window over the world, with its snack bars; pushed pages fill it.
class TwoStepScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new QWidget;
        (void)new QVBoxLayout(window);
        (void)new design::SnackBarScope(snacks, window);
        world.door.window = window;
        window->resize(700, 900);
        window->show();
    }
    void TearDown() override { delete window.data(); }

    template<class W> W *put(W *widget)
    {
        window->layout()->addWidget(widget);
        return widget;
    }
    [[nodiscard]] bool visible(const QWidget *w) const { return w->isVisibleTo(window); }
    // Clicks the button once the layout has put it where a click lands.
    void click(QPushButton *button)
    {
        EXPECT_TRUE(spinUntil([&] {
            const QPoint centre = button->mapTo(button->window(), button->rect().center());
            QWidget *under = button->window()->childAt(centre);
            return under && (under == button || button->isAncestorOf(under));
        })) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Answers the question on screen; true presses its confirming button.
    // Returns once the flow has read the answer and the question is gone.
    void answer(bool yes, const QString &text = {})
    {
        QPointer<QMessageBox> box;
        ASSERT_TRUE(spinUntil([&] {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            return !box.isNull();
        }));
        if (!text.isEmpty()) {
            EXPECT_EQ(box->text(), text);
        }
        QTest::mouseClick(box->findChild<QPushButton *>(
                              yes ? QStringLiteral("confirm-accept") : QStringLiteral("confirm-cancel")),
            Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return box.isNull(); }));
    }
    [[nodiscard]] QString snack() const { return snacks.current() ? snacks.current()->text : QString(); }

    TwoStepWorld world;
    design::SnackBarHost snacks {world.clock};
    QPointer<QWidget> window;
};

} // namespace tl::test_support
