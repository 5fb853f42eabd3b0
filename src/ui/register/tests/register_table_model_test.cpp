// The grid's model handed the next version of its rows, sorted or in
// register order: exactly the rows whose cells read otherwise are announced,
// whether the new list shares the old one's chunks, moves their balances or
// shares nothing.
#include "tl_ui_register/register_table_model.h"

#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::ui;

namespace {

// 1000 rows at 64 a chunk make 15 full chunks and a last one of 40 rows, so the cases also cover a
// chunk that is not full.
constexpr qsizetype kRows = 1000;
constexpr qsizetype kChunk = 64;

// Ids start at 1, three rows share each date, and the withdrawals run from 1 to 50. Row 130 has
// 130 * 37 % 50 = 10, so it withdraws 11.
reg::RegisterRow rowAt(qsizetype i)
{
    reg::RegisterRow row;
    row.id = 1 + i;
    row.date = QDate(2024, 1, 1).addDays(i / 3);
    row.withdrawal = Decimal(1 + i * 37 % 50);
    row.comment = QStringLiteral("row %1").arg(i);
    return row;
}

// The rows in register order in small chunks, each holding its running balance.
reg::RegisterRows registerOf(const std::function<reg::RegisterRow(qsizetype)> &make)
{
    QList<reg::RegisterRow> rows;
    QList<Decimal> balances;
    // The balance starts at zero and each row's withdrawal is taken off before it is stored, so a
    // row's balance includes the row itself. Changing one amount therefore moves that row's
    // balance and those of all rows after it.
    Decimal balance;
    for (qsizetype i = 0; i < kRows; ++i) {
        rows.append(make(i));
        balance = balance - rows.last().withdrawal;
        balances.append(balance);
    }
    return reg::RegisterRows(rows, balances, kChunk);
}

// Every row once, far from its neighbours, as a sort by amount places them.
reg::RowPlaces scrambled()
{
    // 7 and 1000 share no factor, so k * 7 % 1000 meets each row exactly once: place 1 shows row
    // 7, place 143 shows row 1. Another row count needs a step that shares no factor with it.
    reg::RowPlaces order;
    for (qsizetype k = 0; k < kRows; ++k)
        order.append(std::int32_t(k * 7 % kRows));
    return order;
}

// The places the model announced as changed.
QSet<int> announced(const QSignalSpy &spy)
{
    // Each signal carries its first and last changed index, both inclusive. A set drops overlaps,
    // so the test fixes which rows are announced, not how many signals carry them.
    QSet<int> rows;
    for (const QList<QVariant> &signal : spy)
        for (int r = signal.at(0).toModelIndex().row(); r <= signal.at(1).toModelIndex().row(); ++r)
            rows.insert(r);
    return rows;
}

} // namespace

TEST(RegisterTableModel, ANewVersionOfTheRowsAnnouncesExactlyTheRowsThatReadOtherwise)
{
    const reg::RegisterRows before = registerOf(rowAt);
    constexpr qsizetype edited = 130; // in the third chunk
    reg::RegisterRow commented = rowAt(edited);
    commented.comment = QStringLiteral("edited");
    // Row 130 goes from 11 to 16, which lowers its own balance and every later one by 5.
    reg::RegisterRow dearer = rowAt(edited);
    dearer.withdrawal = dearer.withdrawal + Decimal(5);

    struct Case {
        const char *name;
        std::function<reg::RegisterRows()> after;
        qsizetype firstChanged; // every row from here to `lastChanged` reads otherwise
        qsizetype lastChanged;
    };
    // The bounds are rows in register order, not places in the grid; -1, -1 stands for no change
    // at all.
    const std::vector<Case> cases {
        {"the same rows in a list that shares no chunk", [&] { return registerOf(rowAt); }, -1, -1},
        {"one comment, its chunk copied, the others shared",
            [&] {
                reg::RegisterRows after = before;
                // A comment moves no money, so the row keeps the balance it had.
                after.replace(edited, commented, before.balanceAt(edited));
                return after;
            },
            edited, edited},
        {"one amount: the chunks below shared with their bases moved",
            [&] {
                reg::RegisterRows::Builder out;
                // 130 / 64 = 2: chunks 0 and 1 are shared as they are, rows 128 to 191 are written
                // out, and the chunks from 3 on are shared with their balances 5 lower.
                const qsizetype chunk = edited / kChunk;
                for (qsizetype c = 0; c < chunk; ++c)
                    out.share(before, c, Decimal());
                // Rows 128 and 129 lie above the edit and keep their balances; from row 130 on
                // each is 5 less.
                for (qsizetype i = chunk * kChunk; i < (chunk + 1) * kChunk; ++i)
                    out.append(i == edited ? dearer : before.at(i),
                        i < edited ? before.balanceAt(i) : before.balanceAt(i) - Decimal(5));
                for (qsizetype c = chunk + 1; c < before.chunks().size(); ++c)
                    out.share(before, c, Decimal(-5));
                return out.take();
            },
            edited, kRows - 1},
        {"one comment in a list that shares no chunk",
            [&] {
                return registerOf([&](qsizetype i) { return i == edited ? commented : rowAt(i); });
            },
            edited, edited},
        {"every chunk shared, all the balances moved",
            [&] {
                reg::RegisterRows::Builder out;
                for (qsizetype c = 0; c < before.chunks().size(); ++c)
                    out.share(before, c, Decimal(1));
                return out.take();
            },
            0, kRows - 1},
    };
    for (const bool sorted : {false, true}) {
        // Empty places mean register order, so place k then shows row k.
        const reg::RowPlaces order = sorted ? scrambled() : reg::RowPlaces();
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sorted ? ", sorted" : ", in register order"));
            RegisterTableModel model;
            (void)model.setRows(reg::ShownRows(before, order));
            const reg::RegisterRows after = c.after();
            // The loops below read all kRows rows of the new list, so a shorter one has to stop
            // the test here.
            ASSERT_EQ(after.size(), kRows);
            // The spy is attached after the first rows are set, so it hears only what the second
            // version causes.
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            const int resets = model.resetCount();
            const RegisterTableModel::Sync sync = model.setRows(reg::ShownRows(after, order));
            EXPECT_EQ(model.resetCount(), resets);
            QSet<int> expected;
            for (qsizetype k = 0; k < kRows; ++k) {
                // Views hear of places, so each place is turned into its row before the bounds are
                // tested. The edit of row 130 is expected at place 130 in register order, but at
                // place 590 when sorted, as 590 * 7 % 1000 = 130.
                const qsizetype i = sorted ? order.at(k) : k;
                if (i >= c.firstChanged && i <= c.lastChanged && c.firstChanged >= 0)
                    expected.insert(int(k));
            }
            EXPECT_EQ(announced(changed), expected);
            EXPECT_EQ(sync, expected.isEmpty() ? RegisterTableModel::Sync::unchanged : RegisterTableModel::Sync::patched);
            // Right announcements are not enough: the model must also hold the new rows, including
            // at places it did not announce.
            for (qsizetype k = 0; k < kRows; ++k) {
                const qsizetype i = sorted ? order.at(k) : k;
                ASSERT_EQ(model.rows().at(k).comment, after.at(i).comment) << k;
                ASSERT_EQ(model.rows().balanceAt(k), after.balanceAt(i)) << k;
            }
        }
    }
}

// A row taken out: it goes as a removal, and the rows below it, whose
// balances move and whose chunks now start a row earlier, are announced.
TEST(RegisterTableModel, ARowTakenOutAnnouncesTheRowsBelowItWhoseBalancesMoved)
{
    const reg::RegisterRows before = registerOf(rowAt);
    constexpr qsizetype gone = 130;
    // With the withdrawal of 11 gone, every later balance rises by 11.
    const Decimal back = before.at(gone).withdrawal;
    reg::RegisterRows::Builder out;
    const qsizetype chunk = gone / kChunk;
    for (qsizetype c = 0; c < chunk; ++c)
        out.share(before, c, Decimal());
    // The third chunk is written out with 63 rows, skipping the one taken out. Old row 131 becomes
    // row 130, and the later chunks are shared with their balances raised.
    for (qsizetype i = chunk * kChunk; i < (chunk + 1) * kChunk; ++i)
        if (i != gone)
            out.append(before.at(i), i < gone ? before.balanceAt(i) : before.balanceAt(i) + back);
    for (qsizetype c = chunk + 1; c < before.chunks().size(); ++c)
        out.share(before, c, back);
    const reg::RegisterRows after = out.take();
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "in register order");
        reg::RowPlaces order;
        reg::RowPlaces orderAfter;
        if (sorted) {
            order = scrambled();
            // The sorted order stays, but rows past the gap are numbered one lower. Place 590
            // showed row 130 and drops out; row 137, which stood at 591, moves up to 590 as row
            // 136.
            for (const qsizetype i : std::as_const(order))
                if (i != gone)
                    orderAfter.append(std::int32_t(i < gone ? i : i - 1));
        }
        RegisterTableModel model;
        (void)model.setRows(reg::ShownRows(before, order));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        EXPECT_EQ(model.setRows(reg::ShownRows(after, orderAfter)), RegisterTableModel::Sync::patched);
        ASSERT_EQ(removed.size(), 1);
        // Places are counted in the new list, after the removal. New rows from 130 on are the old
        // ones from 131 on, whose balances moved; the removed row itself is not among them.
        QSet<int> expected;
        for (qsizetype k = 0; k < kRows - 1; ++k)
            if ((sorted ? orderAfter.at(k) : k) >= gone)
                expected.insert(int(k));
        EXPECT_EQ(announced(changed), expected);
        for (qsizetype k = 0; k < kRows - 1; ++k)
            ASSERT_EQ(model.rows().balanceAt(k), after.balanceAt(sorted ? orderAfter.at(k) : k)) << k;
    }
}
