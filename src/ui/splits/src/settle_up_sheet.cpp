/*
 * Records one payment between two people of a split as a settlement in the store. The constructor
 * lays out the dialog and fills the amount field with the debt; the record button starts a
 * coroutine that reads the field, turns away what it cannot use and waits for the store. Success
 * accepts the dialog, while a failure shows a sentence inline and lets the user try again. Widgets
 * and coroutine share one Parts object, which dies with the sheet, so after the wait it is touched
 * only if the life token still holds.
 */
#include "tl_ui_splits/splits_page.h"

#include "splits_widgets.h"

#include "tl_core/ids/uid.h"
#include "tl_core/money/world_currencies.h"
#include "tl_design/amount_entry.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/splits/split_cells.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using namespace splits_widgets;

// The constructor sets the first members by designated initialisers, which C++ requires in
// declaration order, so keep the two in step. The widget pointers stay null until the constructor
// body fills them.
struct SettleUpSheet::Parts {
    SettleUpSheet &sheet;
    SplitStore &store;
    QString currency;
    split::Transfer debt;
    SplitsTexts texts;
    NumberMarks marks;
    // Made once: a payment recorded again after a failure is the same one.
    QString uid = newUid();
    // Goes back to false only after a failure. On success it stays true, so a late click cannot
    // add the settlement again.
    bool recording = false;
    QLineEdit *amount = nullptr;
    design::InlineFailure *failure = nullptr;
    QPushButton *record = nullptr;

    QCoro::Task<void> recordPayment(LifeGuard::Token alive)
    {
        if (recording)
            co_return;
        failure->setMessage(std::nullopt);
        // Comes before parsing, so an entry with two possible readings gets its own message and
        // never reaches the store.
        if (auto ambiguous = ambiguityOf(&sheet, amount->text(), marks, minorUnitDigitsOf(currency))) {
            failure->setMessage(*ambiguous);
            co_return;
        }
        const std::optional<Decimal> paid = split::readSplitAmount(amount->text(), marks);
        // The field accepts a minus sign, so the sign is tested here: -5 has signum -1 and 0 has
        // signum 0, and both are refused. The amount is not compared with the debt, so a part
        // payment passes as typed.
        if (!paid || paid->signum() <= 0) {
            failure->setMessage(texts.splitsEnterValidAmount());
            co_return;
        }
        const split::Settlement settlement {.uid = uid,
            .fromMemberId = debt.from,
            .toMemberId = debt.to,
            .currency = currency,
            .amount = *paid};
        // Must be set before the wait below, because the event loop runs during it and can deliver
        // another click.
        recording = true;
        record->setEnabled(false);
        try {
            auto task = store.addSettlement(settlement);
            co_await std::move(task);
        } catch (...) {
            // The token is a parameter and lives in the coroutine frame, so it can be asked even
            // when the sheet and this object are gone.
            if (alive) {
                recording = false;
                record->setEnabled(true);
                failure->setMessage(design::failureSentence(&sheet, std::current_exception()));
            }
            co_return;
        }
        if (alive)
            sheet.accept();
    }
};

SettleUpSheet::SettleUpSheet(SplitStore &store, QString currency, split::Transfer debt, QWidget *parent)
    : QDialog(parent)
    , m_parts(std::make_unique<Parts>(Parts {.sheet = *this,
          .store = store,
          .currency = currency,
          .debt = debt,
          .texts = SplitsTexts(l10n(parent)),
          .marks = marksAt(parent)}))
{
    setObjectName(QStringLiteral("settle-up-sheet"));
    Parts &p = *m_parts;
    const QString title = p.texts.splitsPaysTitle(
        memberName(store, p.debt.from, p.texts), memberName(store, p.debt.to, p.texts));
    setWindowTitle(title);
    setMaximumWidth(480);
    setMinimumWidth(400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("settle-title"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    auto *note = design::mutedNote(p.texts.splitsSettleNote(), this);
    column->addWidget(note);
    column->addWidget(new QLabel(p.texts.splitsAmountLabel(p.currency), this));
    p.amount = new design::AmountLineEdit({.allowNegative = true}, this);
    p.amount->setObjectName(QStringLiteral("settle-amount"));
    p.amount->setAccessibleName(p.texts.splitsAmountLabel(p.currency));
    // Written with the same marks that recordPayment later parses with, so an untouched prefill is
    // read by the rules it was written by.
    p.amount->setText(split::splitAmountEntryText(p.debt.amount, p.marks));
    column->addWidget(p.amount);
    if (marksLiveAt(parent))
        column->addWidget(design::understoodAmountLine(
            p.amount, {.maxDecimalPlaces = minorUnitDigitsOf(p.currency)}, this));
    p.failure = new design::InlineFailure(this);
    p.failure->setObjectName(QStringLiteral("settle-failure"));
    column->addWidget(p.failure);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(p.texts.splitsCancel(), this);
    cancel->setObjectName(QStringLiteral("cancel-settlement"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    p.record = new QPushButton(p.texts.splitsRecordPayment(), this);
    p.record->setObjectName(QStringLiteral("record-settlement"));
    p.record->setProperty("buttonStyle", QStringLiteral("filled"));
    p.record->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(p.record);
    column->addLayout(buttons);
    // textEdited fires for the user's own edits and not for setText, so only typing clears the
    // message.
    connect(p.amount, &QLineEdit::textEdited, this, [this] { m_parts->failure->setMessage(std::nullopt); });
    connect(p.record, &QPushButton::clicked, this,
        [this] { design::run(this, m_parts->recordPayment(m_life.token())); });
    p.amount->setFocus();
}

// Defined here because Parts is complete only in this file, and deleting it needs the full type.
SettleUpSheet::~SettleUpSheet() = default;

} // namespace tl::ui
