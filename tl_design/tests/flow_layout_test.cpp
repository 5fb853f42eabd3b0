#include "tl_design/flow_layout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tl::design {
namespace {

// Three 50 by 20 boxes and a hidden one after the first, with a gap of 8
// between boxes, 6 between runs and margins of 4 across, 2 down.
struct Flow {
    QWidget owner;
    FlowLayout *layout = new FlowLayout(&owner, 8, 6);
    std::vector<QWidget *> boxes;

    explicit Flow(int lastHeight = 20)
    {
        layout->setContentsMargins(4, 2, 4, 2);
        for (int i = 0; i < 4; ++i) {
            auto *box = new QWidget(&owner);
            box->setFixedSize(50, i == 3 ? lastHeight : 20);
            layout->addWidget(box);
            boxes.push_back(box);
        }
        boxes[1]->hide();
    }

    void layOut(int width)
    {
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
    }
};

TEST(FlowLayout, WrapsAtTheWidthSkippingHiddenItems)
{
    struct Case {
        int width;
        int height;
        QPoint second; // the third box's place
        QPoint third;  // the fourth box's
    };
    // 4 + 50 + 8 + 50 + 4 = 116 holds two boxes on a run; 174 holds three.
    for (const Case &c : {Case {174, 24, {62, 2}, {120, 2}}, Case {173, 50, {62, 2}, {4, 28}},
             Case {116, 50, {62, 2}, {4, 28}}, Case {115, 76, {4, 28}, {4, 54}}, Case {20, 76, {4, 28}, {4, 54}}}) {
        Flow flow;
        flow.layOut(c.width);
        EXPECT_EQ(flow.layout->heightForWidth(c.width), c.height) << c.width;
        EXPECT_EQ(flow.boxes[0]->pos(), QPoint(4, 2)) << c.width;
        EXPECT_EQ(flow.boxes[2]->pos(), c.second) << c.width;
        EXPECT_EQ(flow.boxes[3]->pos(), c.third) << c.width;
    }
    Flow flow;
    EXPECT_EQ(flow.layout->minimumSize(), QSize(58, 24)) << "the widest item and the margins";
}

TEST(FlowLayout, ShorterItemsSitAtTheTopOfTheirRunOrOnItsMiddle)
{
    Flow flow(30);
    flow.layOut(174);
    EXPECT_EQ(flow.layout->heightForWidth(174), 34);
    EXPECT_EQ(flow.boxes[2]->pos(), QPoint(62, 2));
    flow.layout->setCentred(true);
    flow.layOut(174);
    EXPECT_EQ(flow.boxes[2]->pos(), QPoint(62, 7));
    EXPECT_EQ(flow.boxes[3]->pos(), QPoint(120, 2));
}

} // namespace
} // namespace tl::design
