/*
 * Runs the dialog in which a shared expense is entered or edited, and hands the finished expense
 * to the store. The constructor fills the draft state, from the edited expense or from defaults,
 * and then lays the widgets out over it. User input goes into that draft or stays in its field.
 * After an edit, refresh() builds an expense from both, tries its allocation, and shows either the
 * resulting shares or the reason there are none. Saving builds the same expense under its real uid
 * and awaits the store. The two coroutines carry a life token, because the sheet may be gone when
 * they resume.
 */
#include "tl_ui_splits/splits_page.h"

#include "splits_widgets.h"

#include "tl_core/ids/uid.h"
#include "tl_core/money/world_currencies.h"
#include "tl_design/amount_entry.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/segmented_choice.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_split/expense_allocator.h"
#include "tl_state/areas/splits/split_cells.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

namespace tl::ui {

using namespace splits_widgets;
using split::Adjustment;
using split::AdjustmentAllocation;
using split::AdjustmentKind;
using split::SplitExpense;
using split::SplitMethod;

namespace {

// One line of an itemised bill while it is being edited. The amount stays as typed text, so a
// half-written number survives a rebuild of the area. The uid is kept from the edited item, or
// made when the line is added, and goes back out unchanged in build(). An empty assigned list is
// what the sheet shows as everyone.
struct ItemDraft {
    QString uid;
    QString description;
    QString amount;
    QStringList assigned;
};

// The last adjustment of the kind that the sheet's tax or tip field stands
// for; -1 when the expense has none it can show.
qsizetype shownAdjustment(const QList<Adjustment> &adjustments, AdjustmentKind kind)
{
    // The search ends at the last adjustment of the kind, whether or not it can be shown. With a
    // proportional tax followed by a tax for named members the result is -1: the tax field starts
    // blank, both adjustments stay in the expense, and an amount typed there is appended as a
    // third.
    for (qsizetype i = adjustments.size() - 1; i >= 0; --i)
        if (adjustments[i].kind == kind)
            return adjustments[i].allocation == AdjustmentAllocation::proportional
                    && adjustments[i].specificMemberIds.isEmpty()
                ? i
                : -1;
    return -1;
}

// A widget added to a shown parent shows only on the next turn of the event
// loop; the sheet's rows must be there for the keystroke that follows.
template<class W> W *shown(W *widget)
{
    widget->show();
    return widget;
}

// Works on its own copy, so the caller's order of choice is left alone. The order is by id and not
// by displayed name, which gives payers, method rows and preview the same sequence and keeps rows
// in place when somebody is renamed.
QStringList sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The participants in the order the expense's map had them, then the rest:
// an expense saved untouched keeps its map as it was.
QStringList inMapOrder(const split::MemberMap<Decimal> &map, const QStringList &participants)
{
    // With a map holding b, a and participants a, c, b the result is b, a, c: the map's members
    // first in its own order, then c, which it lacked. Members who no longer take part are left
    // out, and a repeated id is taken once.
    QStringList out;
    for (const auto &[id, value] : map)
        if (participants.contains(id) && !out.contains(id))
            out.append(id);
    for (const QString &id : participants)
        if (!out.contains(id))
            out.append(id);
    return out;
}

} // namespace

// The sheet's working state and its widgets. The widgets are children of the sheet and are deleted
// by Qt; the pointers here are null until layOut() has run. The draft fields, not the widgets, are
// the source when the chips, payer list and method area are rebuilt, so whatever must survive a
// rebuild has to be stored here first.
struct SplitSheet::Parts {
    SplitSheet &sheet;
    SplitStore &store;
    Start start;
    SplitsTexts texts;
    // Taken once from the parent and kept while the sheet lives, so text written by entry() is
    // read back under the same marks.
    NumberMarks marks;
    // Fixed for the life of the sheet, so pressing Save again after a failure sends the expense
    // under the same uid.
    QString uid;
    QString currency;
    int digits = 2;
    // What the sheet starts from: the edited expense whole, so every field
    // it does not show is written back as it was read.
    SplitExpense base;
    // Positions in base.adjustments of the tax and tip the two fields stand for, or -1. They hold
    // only as long as that list is not reordered, so base is not modified after the constructor.
    qsizetype taxAt = -1;
    qsizetype tipAt = -1;
    // False when the edited expense has several payments. The payer list is then disabled and the
    // payments are written back as they were read.
    bool onePayer = true;

    QStringList selected;
    QString payer = split::kMe;
    SplitMethod method = SplitMethod::equal;
    // Weights by member; a member without an entry counts as 1. Entries of members who are
    // deselected stay, so choosing them again brings their weight back.
    split::MemberMap<Decimal> weights;
    // One map serves both methods, so a text typed under percentages is still there after
    // switching to exact amounts. Texts of deselected members are kept too, but build() looks up
    // the selected ones only.
    QHash<QString, QString> perPerson; // percentage or exact text by member
    QList<ItemDraft> items;
    // True from the start of a save until the store answers. It blocks a second save and keeps the
    // Save button disabled through refreshes in between.
    bool saving = false;
    // Failures of the two store calls, kept until the next edit or attempt. If both are set,
    // refresh() shows the one about adding a person.
    std::optional<QString> saveFailure;
    std::optional<QString> addFailure;
    // Set after the store has taken the expense, so it stays empty when the sheet is cancelled.
    std::optional<SplitExpense> saved;

    QLineEdit *description = nullptr;
    QLineEdit *total = nullptr;
    QWidget *chips = nullptr;
    design::FlowLayout *chipFlow = nullptr;
    QLineEdit *newPerson = nullptr;
    QButtonGroup *methods = nullptr;
    QWidget *methodArea = nullptr;
    QLineEdit *tax = nullptr;
    QLineEdit *tip = nullptr;
    QComboBox *payerChoice = nullptr;
    QWidget *preview = nullptr;
    QLabel *previewMessage = nullptr;
    design::InlineFailure *failure = nullptr;
    QPushButton *save = nullptr;

    // Runs as part of initialising the sheet's own member, after its QDialog base is complete, so
    // parentWidget() already gives the real parent here. The draft fields keep their defaults
    // until the sheet's constructor body sets them.
    Parts(SplitSheet &s, SplitStore &st, Start st0)
        : sheet(s)
        , store(st)
        , start(std::move(st0))
        , texts(l10n(&s))
        , marks(marksAt(s.parentWidget()))
    {
    }

    [[nodiscard]] QString name(const QString &id) const { return memberName(store, id, texts); }
    [[nodiscard]] std::optional<Decimal> read(const QLineEdit *field) const
    {
        return split::readSplitAmount(field->text(), marks);
    }
    // Turns a share or item text into a number; where the reader gives none, zero stands in. The
    // allocation in build() then judges the sum, so one missing share does not need its own
    // message.
    [[nodiscard]] Decimal readOrZero(const QString &text) const
    {
        return split::readSplitAmount(text, marks).value_or(Decimal());
    }
    [[nodiscard]] QString entry(const Decimal &amount) const
    {
        return split::splitAmountEntryText(amount, marks);
    }

    void clearFailures()
    {
        saveFailure.reset();
        addFailure.reset();
    }

    // The expense the fields give, or why they give none.
    std::variant<SplitExpense, QString> build(const QString &withUid) const
    {
        // Collects the texts that will be read, so an ambiguous number is reported before it is
        // taken one way or the other. Exact shares and item amounts are added only under their own
        // method: leftovers typed under another method cannot hold up the expense.
        QStringList texts0 {total->text(), tax->text(), tip->text()};
        if (method == SplitMethod::exact)
            for (const QString &id : selected)
                texts0.append(perPerson.value(id));
        if (method == SplitMethod::items)
            for (const ItemDraft &d : items)
                texts0.append(d.amount);
        for (const QString &t : texts0)
            if (auto ambiguous = ambiguityOf(&sheet, t, marks, digits))
                return *ambiguous;
        // Percentages are checked apart from the money texts, with 4 in place of the currency's
        // digits, since the currency says nothing about how finely a percentage may be given.
        if (method == SplitMethod::percentage)
            for (const QString &id : selected)
                if (auto ambiguous = ambiguityOf(&sheet, perPerson.value(id), marks, 4))
                    return *ambiguous;
        const std::optional<Decimal> amount = read(total);
        // The total has to be above zero; an unreadable, zero or negative one ends here with the
        // same request. This comes before the check on members, so an empty sheet asks for the
        // total first.
        if (!amount || amount->signum() <= 0)
            return texts.splitsEnterTotal();
        if (selected.isEmpty())
            return texts.splitsPickSomeone();

        // Starting from the whole edited expense carries over what the sheet does not show. It
        // also keeps the maps of methods not in use: saving an expense by exact amounts leaves its
        // stored weights as they were.
        SplitExpense e = base;
        e.uid = withUid;
        e.currency = currency;
        e.total = *amount;
        // With one payer the single payment follows the total, so changing 40 to 50 makes the
        // payment 50 as well. Several payments are left as base has them, and the payer field is
        // not consulted.
        if (onePayer)
            e.payments = {{payer, *amount}};
        // In the order they were chosen, the edited expense's own first.
        e.participantIds = selected;
        e.method = method;
        e.minorUnitDigits = digits;
        switch (method) {
        case SplitMethod::weights:
            // Emptied and refilled rather than updated, so members who were deselected disappear
            // from the map. The same holds for percentages, exact shares and items below.
            e.weights = {};
            for (const QString &id : inMapOrder(base.weights, e.participantIds))
                e.weights.insert(id, weights.value(id, Decimal(1)));
            break;
        case SplitMethod::percentage:
            e.percentages = {};
            for (const QString &id : inMapOrder(base.percentages, e.participantIds))
                e.percentages.insert(id, readOrZero(perPerson.value(id)));
            break;
        case SplitMethod::exact:
            e.exactShares = {};
            for (const QString &id : inMapOrder(base.exactShares, e.participantIds))
                e.exactShares.insert(id, readOrZero(perPerson.value(id)));
            break;
        case SplitMethod::items:
            e.items = {};
            for (const ItemDraft &d : items) {
                // Assignees who no longer share the expense are filtered out here but stay in the
                // draft, so selecting them again restores the assignment. If an item was assigned
                // to b alone and b is deselected, it goes out with an empty list, like an item
                // nobody was assigned to.
                QStringList assigned;
                for (const QString &id : d.assigned)
                    if (selected.contains(id))
                        assigned.append(id);
                const QString what = d.description.trimmed();
                // The assignees are sorted, so the order in which the chips were clicked does not
                // change the stored item.
                e.items.append({d.uid, readOrZero(d.amount),
                    what.isEmpty() ? std::nullopt : std::optional(what), sorted(assigned)});
            }
            break;
        case SplitMethod::equal:
            break;
        }
        e.adjustments = adjustments();
        const QString what = description->text().trimmed();
        e.description = what.isEmpty() ? std::nullopt : std::optional(what);
        // Fills in the present moment where no date exists. An edited expense that has one keeps
        // it, as the sheet offers no field for it.
        if (!e.occurredAt)
            e.occurredAt = store.now();
        // A trial run whose result is dropped: it lets the allocator judge sums, weights and
        // adjustments in one place. Its refusal becomes the message under the preview; exceptions
        // of other types pass through to the caller.
        try {
            (void)split::allocate(e);
        } catch (const split::SplitFailure &refused) {
            return l10n(&sheet).render(refused.message());
        }
        return e;
    }

    // The expense's own adjustments, the shown tax and tip taken from their
    // fields: changed in place, dropped when emptied, added when new.
    [[nodiscard]] QList<Adjustment> adjustments() const
    {
        // Works on a copy whose first positions match base.adjustments, so taxAt and tipAt can be
        // used on it directly. New entries go to the end and therefore do not shift those
        // positions.
        QList<Adjustment> out = base.adjustments;
        const auto place
            = [&](qsizetype at, AdjustmentKind kind, const QLineEdit *field, QList<qsizetype> &drop) {
                  const std::optional<Decimal> amount = read(field);
                  // A field without a readable amount, or with zero or less, counts as no
                  // adjustment. An existing entry is then dropped, and none is added where there
                  // was none.
                  const bool wanted = amount && amount->signum() > 0;
                  if (at >= 0) {
                      // Only the amount is replaced, so the entry's other fields stay as they were
                      // read.
                      if (wanted)
                          out[at].amount = *amount;
                      else
                          drop.append(at);
                  } else if (wanted) {
                      out.append({kind, *amount});
                  }
              };
        // Removal waits until both fields have been handled. Taking the tax out at once could move
        // the tip away from the position tipAt names.
        QList<qsizetype> drop;
        place(taxAt, AdjustmentKind::tax, tax, drop);
        place(tipAt, AdjustmentKind::tip, tip, drop);
        // Highest position first, so a removal does not move the ones still to come. With tax at 0
        // and tip at 1 both emptied, 1 is removed and then 0; the other way round, position 1
        // would no longer exist.
        std::sort(drop.begin(), drop.end(), std::greater<>());
        for (qsizetype at : drop)
            out.removeAt(at);
        return out;
    }

    void layOut();
    void rebuildChips();
    void rebuildMethodArea();
    void rebuildPayers();
    void refresh();
    // The common end of a user edit. It drops old failure messages, as they belong to the state
    // before the edit, and then recomputes. A change in the store calls refresh() directly, so a
    // failure on display survives it.
    void changed()
    {
        clearFailures();
        refresh();
    }
    void toggle(const QString &id);
    // Keeps the payer among the selected members. If b pays among c, a and b and is then
    // deselected, a takes over, the first by id and so the first entry of the payer list. With
    // nobody selected it falls back to me.
    void fixPayer()
    {
        if (selected.contains(payer))
            return;
        payer = selected.isEmpty() ? split::kMe : sorted(selected).first();
    }
    // Both coroutines can outlive the sheet, and this struct with it. After an await the token has
    // to be tested before a member is touched.
    QCoro::Task<void> addPerson(LifeGuard::Token alive);
    QCoro::Task<void> saveExpense(LifeGuard::Token alive);
};

// Builds the widgets once, top to bottom, from the state the constructor has prepared; method,
// taxAt, tipAt and onePayer must be final by then. The parts that depend on members or method are
// created as empty containers and filled by the rebuild calls at the end.
void SplitSheet::Parts::layOut()
{
    auto *column = new QVBoxLayout(&sheet);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    auto *title = new QLabel(start.editing ? texts.splitsSheetEdit() : texts.splitsSheetNew(), &sheet);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);

    auto *form = new QFormLayout();
    description = new QLineEdit(&sheet);
    description->setObjectName(QStringLiteral("split-description"));
    description->setPlaceholderText(texts.splitsWhatForHint());
    description->setText(base.description.value_or(start.description.value_or(QString())));
    form->addRow(texts.splitsWhatFor(), description);
    total = new design::AmountLineEdit({}, &sheet);
    total->setObjectName(QStringLiteral("split-total"));
    // The edited expense's total takes precedence over a suggested one. With neither, the field
    // stays blank and the first refresh asks for a total.
    if (start.editing)
        total->setText(entry(start.editing->total));
    else if (start.total)
        total->setText(entry(*start.total));
    form->addRow(texts.splitsTotalLabel(currency), total);
    column->addLayout(form);
    if (marksLiveAt(sheet.parentWidget()))
        column->addWidget(design::understoodAmountLine(total, {.maxDecimalPlaces = digits}, &sheet));

    column->addWidget(design::mutedNote(texts.splitsWhoShares(), &sheet));
    chips = new QWidget(&sheet);
    chipFlow = new design::FlowLayout(chips, 6);
    column->addWidget(chips);
    auto *adding = new QHBoxLayout();
    newPerson = new QLineEdit(&sheet);
    newPerson->setObjectName(QStringLiteral("new-person"));
    newPerson->setPlaceholderText(texts.splitsAddPersonHint());
    auto *add = new QToolButton(&sheet);
    add->setObjectName(QStringLiteral("add-person"));
    add->setToolTip(texts.splitsAddPerson());
    add->setAccessibleName(texts.splitsAddPerson());
    add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(&sheet).primary)));
    adding->addWidget(newPerson, 1);
    adding->addWidget(add);
    column->addLayout(adding);
    // Shared by the button and by Return in the name field. A fresh token is taken for each run,
    // tied to the sheet that starts it.
    const auto addNow = [this] { design::run(&sheet, addPerson(sheet.m_life.token())); };
    QObject::connect(add, &QToolButton::clicked, &sheet, addNow);
    QObject::connect(newPerson, &QLineEdit::returnPressed, &sheet, addNow);

    auto *methodRow = new QHBoxLayout();
    methodRow->setSpacing(0);
    methods = new QButtonGroup(&sheet);
    const std::pair<SplitMethod, QString> choices[] = {{SplitMethod::equal, texts.splitsMethodEqual()},
        {SplitMethod::weights, texts.splitsMethodShares()},
        {SplitMethod::percentage, texts.splitsMethodPercent()},
        {SplitMethod::exact, texts.splitsMethodExact()}, {SplitMethod::items, texts.splitsMethodItems()}};
    for (const auto &[m, label] : choices) {
        auto *b = new QPushButton(label, &sheet);
        b->setCheckable(true);
        b->setChecked(m == method);
        b->setObjectName(QStringLiteral("method-") + valueNameText(m));
        b->setProperty("segment", true);
        // The enum value doubles as the button id, and the click handler casts it back to the
        // method.
        methods->addButton(b, int(m));
        methodRow->addWidget(b);
    }
    new design::SegmentedChoice(methods);
    // The method is stored first because rebuildMethodArea() reads it, and the recomputation comes
    // last. The drafts of the method being left are not cleared, so going back shows them again.
    QObject::connect(methods, &QButtonGroup::idClicked, &sheet, [this](int id) {
        method = SplitMethod(id);
        rebuildMethodArea();
        changed();
    });
    column->addLayout(methodRow);
    methodArea = new QWidget(&sheet);
    // This layout stays for the life of the sheet and holds a single child, which
    // rebuildMethodArea() swaps as a whole.
    new QVBoxLayout(methodArea);
    methodArea->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(methodArea);

    auto *extras = new QHBoxLayout();
    // Creates a tax or tip field, prefilled when the expense has an adjustment this field stands
    // for. At -1 it stays blank, and adjustments() will append instead of replace.
    const auto amountField = [&](const char *name, const QString &label, qsizetype at) {
        auto *field = new design::AmountLineEdit({}, &sheet);
        field->setObjectName(QString::fromLatin1(name));
        field->setPlaceholderText(label);
        field->setAccessibleName(label);
        if (at >= 0)
            field->setText(entry(base.adjustments[at].amount));
        extras->addWidget(field);
        return field;
    };
    tax = amountField("split-tax", texts.splitsTax(), taxAt);
    tip = amountField("split-tip", texts.splitsTip(), tipAt);
    payerChoice = new QComboBox(&sheet);
    payerChoice->setObjectName(QStringLiteral("payer"));
    payerChoice->setAccessibleName(texts.splitsPaidBy());
    payerChoice->setEnabled(onePayer);
    extras->addWidget(new QLabel(texts.splitsPaidBy(), &sheet));
    extras->addWidget(payerChoice, 1);
    column->addLayout(extras);
    // The activated signal comes from a choice by the user, not from clear() or setCurrentIndex(),
    // so refilling the list in rebuildPayers() does not overwrite the payer.
    QObject::connect(payerChoice, &QComboBox::activated, &sheet, [this](int index) {
        payer = payerChoice->itemData(index).toString();
        if (payer.isEmpty())
            payer = split::kMe;
        changed();
    });

    if (start.editing) {
        // Tells the user that the expense holds details the sheet keeps but does not show. Three
        // adjustments with both tax and tip shown give 3 > 2, so the note appears; a single shown
        // tax gives 1 > 1 and no note.
        const bool hidden
            = !onePayer || start.editing->adjustments.size() > (taxAt >= 0 ? 1 : 0) + (tipAt >= 0 ? 1 : 0);
        if (hidden) {
            auto *kept = design::mutedNote(texts.splitsKeptDetails(), &sheet);
            kept->setObjectName(QStringLiteral("kept-details"));
            column->addWidget(kept);
        }
    }

    preview = new QWidget(&sheet);
    preview->setObjectName(QStringLiteral("split-preview"));
    new QGridLayout(preview);
    column->addWidget(preview);
    previewMessage = design::fieldErrorLine(&sheet);
    previewMessage->setObjectName(QStringLiteral("split-preview-message"));
    column->addWidget(previewMessage);
    failure = new design::InlineFailure(&sheet);
    failure->setObjectName(QStringLiteral("split-failure"));
    column->addWidget(failure);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(texts.splitsCancel(), &sheet);
    cancel->setObjectName(QStringLiteral("cancel-split"));
    QObject::connect(cancel, &QPushButton::clicked, &sheet, &QDialog::reject);
    save = new QPushButton(texts.splitsSave(), &sheet);
    save->setObjectName(QStringLiteral("save-split"));
    save->setProperty("buttonStyle", QStringLiteral("filled"));
    // As the default button it is pressed by QDialog when Return is hit in a line edit. The name
    // field is the exception, handled in keyPressEvent().
    save->setDefault(true);
    QObject::connect(save, &QPushButton::clicked, &sheet,
        [this] { design::run(&sheet, saveExpense(sheet.m_life.token())); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    // textEdited reports typing and not setText(), so the prefilling above has started no refresh
    // while widgets were still missing. The name field is left out because its text is not part of
    // the expense.
    for (QLineEdit *field : {description, total, tax, tip})
        QObject::connect(field, &QLineEdit::textEdited, &sheet, [this] { changed(); });
    // People may have been added or renamed, so everything that shows a name is rebuilt. Typed
    // shares and items survive because they are restored from the drafts.
    QObject::connect(&store, &SplitStore::changed, &sheet, [this] {
        rebuildChips();
        rebuildMethodArea();
        rebuildPayers();
        refresh();
    });
    rebuildChips();
    rebuildMethodArea();
    rebuildPayers();
    refresh();
}

void SplitSheet::Parts::toggle(const QString &id)
{
    if (selected.contains(id))
        selected.removeAll(id);
    else
        selected.append(id);
    // The payer has to be settled before rebuildPayers(), which looks up the current payer to
    // choose the entry to show.
    fixPayer();
    rebuildChips();
    rebuildMethodArea();
    rebuildPayers();
    changed();
}

void SplitSheet::Parts::rebuildChips()
{
    // A layout item does not own its widget, so taking the item out leaves both to be deleted.
    while (QLayoutItem *item = chipFlow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Me leads, followed by the store's people in their order. With people p1 and p2 and a
    // selection of me and x, the chips read me, p1, p2, x. Selecting or deselecting a stored
    // person does not move their chip.
    QStringList ids {split::kMe};
    for (const split::SplitPerson &p : store.people())
        ids.append(p.uid);
    // Members of the expense that are no live person stay choosable.
    for (const QString &id : selected)
        if (!ids.contains(id))
            ids.append(id);
    for (const QString &id : ids) {
        auto *chip = new QPushButton(name(id), chips);
        chip->setObjectName(QStringLiteral("person-") + id);
        chip->setCheckable(true);
        chip->setChecked(selected.contains(id));
        chip->setProperty("buttonStyle", QStringLiteral("chip"));
        QObject::connect(chip, &QPushButton::clicked, &sheet, [this, id] { toggle(id); });
        chipFlow->addWidget(shown(chip));
    }
}

void SplitSheet::Parts::rebuildPayers()
{
    payerChoice->clear();
    for (const QString &id : sorted(selected))
        payerChoice->addItem(name(id), id);
    // A payer who is not in the list gives -1, which becomes the first entry. This can happen with
    // several payments, where the list is disabled and only illustrates; on an empty list nothing
    // is selected.
    payerChoice->setCurrentIndex(std::max(0, payerChoice->findData(payer)));
}

// Replaces the rows below the method buttons with those for the current method, read from the
// drafts. It must run again whenever the method, the selection or the number of items changes.
// Dividing equally has nothing to set, so its area stays empty.
void SplitSheet::Parts::rebuildMethodArea()
{
    QLayout *layout = methodArea->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Out of the sheet now, gone later: the button that asked for this
        // rebuild may be one of its children.
        if (QWidget *old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    auto *area = new QWidget(methodArea);
    layout->addWidget(area);
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    if (method == SplitMethod::weights) {
        for (const QString &id : sorted(selected)) {
            grid->addWidget(new QLabel(name(id), area), row, 0);
            auto *less = new QToolButton(area);
            less->setObjectName(QStringLiteral("weight-less-") + id);
            less->setText(QStringLiteral("−"));
            less->setAccessibleName(texts.splitsLess());
            auto *value = new QLabel(weights.value(id, Decimal(1)).toString(), area);
            value->setObjectName(QStringLiteral("weight-") + id);
            auto *more = new QToolButton(area);
            more->setObjectName(QStringLiteral("weight-more-") + id);
            more->setText(QStringLiteral("+"));
            more->setAccessibleName(texts.splitsMore());
            // Changes the weight in the draft and updates the label in place, without a rebuild,
            // so the buttons stay under the pointer. The result is held between 0 and 99: a first
            // press on less takes the implied 1 to 0, another leaves it at 0, and 99 plus 1 stays
            // 99.
            const auto step = [this, id, value](int by) {
                const Decimal next = weights.value(id, Decimal(1)) + Decimal(by);
                weights.insert(id, std::clamp(next, Decimal(0), Decimal(99)));
                value->setText(weights.value(id).toString());
                changed();
            };
            QObject::connect(less, &QToolButton::clicked, &sheet, [step] { step(-1); });
            QObject::connect(more, &QToolButton::clicked, &sheet, [step] { step(1); });
            grid->addWidget(less, row, 1);
            grid->addWidget(value, row, 2, Qt::AlignCenter);
            grid->addWidget(more, row, 3);
            ++row;
        }
    } else if (method == SplitMethod::percentage || method == SplitMethod::exact) {
        for (const QString &id : sorted(selected)) {
            const QString label = method == SplitMethod::percentage ? texts.splitsPercentOf(name(id))
                                                                    : texts.splitsAmountOf(name(id));
            grid->addWidget(new QLabel(label, area), row, 0);
            auto *field = new design::AmountLineEdit({.allowNegative = true}, area);
            field->setObjectName(QStringLiteral("per-person-") + id);
            field->setAccessibleName(label);
            field->setText(perPerson.value(id));
            // Stores the raw text and leaves the area alone, since a rebuild during typing would
            // replace the field and lose the cursor.
            QObject::connect(field, &QLineEdit::textEdited, &sheet, [this, id](const QString &text) {
                perPerson.insert(id, text);
                changed();
            });
            grid->addWidget(field, row++, 1);
        }
    } else if (method == SplitMethod::items) {
        // The handlers below remember the item's position and not its uid. Anything that changes
        // the length or order of the list must therefore rebuild the area before another handler
        // can run.
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString at = QString::number(i);
            auto *what = new QLineEdit(items[i].description, area);
            what->setObjectName(QStringLiteral("item-description-") + at);
            what->setPlaceholderText(texts.splitsItemHint());
            auto *amount = new design::AmountLineEdit({.allowNegative = true}, area);
            amount->setObjectName(QStringLiteral("item-amount-") + at);
            amount->setPlaceholderText(QStringLiteral("0.00"));
            amount->setText(items[i].amount);
            auto *remove = new QToolButton(area);
            remove->setObjectName(QStringLiteral("item-remove-") + at);
            remove->setToolTip(texts.splitsRemoveItem());
            remove->setAccessibleName(texts.splitsRemoveItem());
            remove->setIcon(design::icon(
                design::IconName::trash, QColor::fromRgba(design::schemeOf(&sheet).onSurfaceVariant)));
            QObject::connect(what, &QLineEdit::textEdited, &sheet, [this, i](const QString &t) {
                items[i].description = t;
                changed();
            });
            QObject::connect(amount, &QLineEdit::textEdited, &sheet, [this, i](const QString &t) {
                items[i].amount = t;
                changed();
            });
            QObject::connect(remove, &QToolButton::clicked, &sheet, [this, i] {
                // Later items move up by one, so the rebuild has to follow at once to give their
                // handlers the new positions.
                items.removeAt(i);
                rebuildMethodArea();
                changed();
            });
            grid->addWidget(what, row, 0);
            grid->addWidget(amount, row, 1);
            grid->addWidget(remove, row++, 2);
            auto *assignees = new QWidget(area);
            auto *flow = new design::FlowLayout(assignees, 4);
            bool anyone = false;
            for (const QString &id : sorted(selected)) {
                auto *chip = new QPushButton(name(id), assignees);
                chip->setObjectName(QStringLiteral("item-%1-assignee-%2").arg(at, id));
                chip->setCheckable(true);
                chip->setChecked(items[i].assigned.contains(id));
                chip->setProperty("buttonStyle", QStringLiteral("chip"));
                // Counts the chips on display, so an item assigned only to deselected members
                // shows the note for everyone. That agrees with build(), which sends an empty list
                // for it.
                anyone = anyone || chip->isChecked();
                QObject::connect(chip, &QPushButton::clicked, &sheet, [this, i, id] {
                    if (items[i].assigned.contains(id))
                        items[i].assigned.removeAll(id);
                    else
                        items[i].assigned.append(id);
                    // Rebuilt even though one chip changed, because the note for everyone may have
                    // to appear or go.
                    rebuildMethodArea();
                    changed();
                });
                flow->addWidget(chip);
            }
            if (!anyone)
                flow->addWidget(design::mutedNote(texts.splitsEveryone(), assignees));
            grid->addWidget(assignees, row++, 0, 1, 3);
        }
        auto *addItem = new QPushButton(texts.splitsAddItem(), area);
        addItem->setObjectName(QStringLiteral("add-item"));
        QObject::connect(addItem, &QPushButton::clicked, &sheet, [this] {
            // The uid is made here and not at saving, so it stays the same through later edits and
            // repeated save attempts.
            items.append({newUid(), {}, {}, {}});
            rebuildMethodArea();
            changed();
        });
        grid->addWidget(addItem, row, 0, 1, 3, Qt::AlignLeft);
    }
    area->show();
}

void SplitSheet::Parts::refresh()
{
    // The uid is a placeholder, as the preview shows only the shares. Apart from it this is the
    // expense saveExpense() would send.
    const auto built = build(QStringLiteral("preview"));
    auto *grid = static_cast<QGridLayout *>(preview->layout());
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (const auto *e = std::get_if<SplitExpense>(&built)) {
        // Needs no handler: build() has already run the allocator on this same expense and returns
        // an expense only if that succeeded.
        const split::ExpenseAllocation allocation = split::allocate(*e);
        QStringList ids;
        for (const auto &[id, share] : allocation.shares)
            ids.append(id);
        int row = 0;
        for (const QString &id : sorted(ids)) {
            grid->addWidget(shown(new QLabel(name(id), preview)), row, 0);
            auto *amount = shown(new QLabel(
                split::formatSplitAmount(allocation.shares.value(id), currency, marks, digits), preview));
            amount->setObjectName(QStringLiteral("share-") + id);
            amount->setProperty("textStyle", QStringLiteral("titleSmall"));
            grid->addWidget(amount, row++, 1, Qt::AlignRight);
        }
        previewMessage->hide();
    } else {
        design::showOrHide(previewMessage, std::get<QString>(built));
        design::announce(previewMessage, previewMessage->text());
    }
    preview->setVisible(std::holds_alternative<SplitExpense>(built));
    // A failed save is shown only while the fields give a valid expense; otherwise the message
    // about the fields stands alone. isVisibleTo() is used because it answers correctly before the
    // sheet itself is on screen, which is the case for the first refresh.
    failure->setMessage(
        addFailure ? addFailure : (preview->isVisibleTo(&sheet) ? saveFailure : std::nullopt));
    // Disabled during a save and while the fields give no expense.
    save->setEnabled(!saving && std::holds_alternative<SplitExpense>(built));
}

QCoro::Task<void> SplitSheet::Parts::addPerson(LifeGuard::Token alive)
{
    addFailure.reset();
    const QString wanted = newPerson->text().trimmed();
    if (wanted.isEmpty())
        co_return;
    QString id;
    // Typing " ann " finds an existing Ann, since case and outer spaces are ignored, so no second
    // person is created. If several people match, the last one is taken.
    for (const split::SplitPerson &p : store.people())
        if (p.name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            id = p.uid;
    if (id.isEmpty()) {
        try {
            auto task = store.addPerson(wanted);
            const split::SplitPerson added = co_await std::move(task);
            id = added.uid;
        } catch (...) {
            // The sheet may have been closed during the wait; then there is nowhere to show the
            // failure and no member may be touched. Otherwise the typed name stays in the field
            // for another try.
            if (alive) {
                addFailure = design::failureSentence(&sheet, std::current_exception());
                refresh();
            }
            co_return;
        }
        if (!alive)
            co_return;
    }
    newPerson->clear();
    // Somebody already selected must not go through toggle(), which would remove them. In both
    // cases the old failures are cleared and the preview is renewed.
    if (!selected.contains(id))
        toggle(id);
    else
        changed();
}

QCoro::Task<void> SplitSheet::Parts::saveExpense(LifeGuard::Token alive)
{
    // Stops a second request while one is under way, whichever way it was started.
    if (saving)
        co_return;
    clearFailures();
    const auto built = build(uid);
    const auto *e = std::get_if<SplitExpense>(&built);
    if (!e) {
        refresh();
        co_return;
    }
    // A copy held by the coroutine: edits made while the store is working change neither what is
    // saved nor what saved() reports afterwards.
    const SplitExpense expense = *e;
    // Set before the refresh, which reads it to disable the Save button.
    saving = true;
    refresh();
    try {
        auto task = store.saveExpense(expense);
        co_await std::move(task);
    } catch (...) {
        if (alive) {
            // Has to be reset before the refresh, or the button would stay disabled and the user
            // could not try again.
            saving = false;
            saveFailure = design::failureSentence(&sheet, std::current_exception());
            refresh();
        }
        co_return;
    }
    if (!alive)
        co_return;
    saving = false;
    // Stored before accept(), so code reacting to the dialog's signals already finds the expense
    // in saved().
    saved = expense;
    sheet.accept();
}

// Fills the draft state and calls layOut() last, since the widgets take their first contents from
// it.
SplitSheet::SplitSheet(SplitStore &store, Start start, QWidget *parent)
    : QDialog(parent)
    , m_parts(std::make_unique<Parts>(*this, store, std::move(start)))
{
    setObjectName(QStringLiteral("split-sheet"));
    Parts &p = *m_parts;
    setWindowTitle(p.start.editing ? p.texts.splitsSheetEdit() : p.texts.splitsSheetNew());
    setMaximumWidth(560);
    setMinimumWidth(460);
    if (p.start.editing) {
        const SplitExpense &e = *p.start.editing;
        p.base = e;
        p.uid = e.uid;
        p.currency = e.currency;
        p.digits = e.minorUnitDigits;
        p.selected = e.participantIds;
        p.method = e.method;
        p.weights = e.weights;
        // An expense without payments counts as having one payer, me by default, and build()
        // writes a single payment for it.
        p.onePayer = e.payments.size() <= 1;
        if (!e.payments.isEmpty())
            p.payer = e.payments.first().memberId;
        // Percentages are taken under their own method and exact shares under all others. The
        // numbers become text in the sheet's marks, because the fields and build() work on text.
        for (const auto &[id, value] : e.method == SplitMethod::percentage ? e.percentages : e.exactShares)
            p.perPerson.insert(id, p.entry(value));
        for (const split::ExpenseItem &item : e.items)
            p.items.append({item.uid, item.description.value_or(QString()), p.entry(item.amount),
                item.assignedMemberIds});
        p.taxAt = shownAdjustment(e.adjustments, AdjustmentKind::tax);
        p.tipAt = shownAdjustment(e.adjustments, AdjustmentKind::tip);
        if (p.onePayer && !p.selected.contains(p.payer) && !p.selected.isEmpty())
            p.payer = sorted(p.selected).first();
    } else {
        // A new expense starts with me as sole participant and payer, divided equally. The minor
        // digits come from the currency, whereas an edited expense brings its own.
        p.uid = newUid();
        p.currency = p.start.currency;
        p.digits = minorUnitDigitsOf(p.currency);
        p.selected = {split::kMe};
    }
    p.layOut();
}

// Defined here, where Parts is a complete type, because unique_ptr needs that to delete it.
SplitSheet::~SplitSheet() = default;

void SplitSheet::keyPressEvent(QKeyEvent *event)
{
    // Return in the name field adds the person; passed on, it would also save.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QLineEdit has emitted returnPressed by now and leaves the key unaccepted, which is how it
    // reaches the dialog. Both the main Return key and the keypad's Enter are caught.
    if (enter && focusWidget() == m_parts->newPerson) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Empty until a save has succeeded. The reference points into the sheet, so a caller that outlives
// it needs a copy.
const std::optional<SplitExpense> &SplitSheet::saved() const
{
    return m_parts->saved;
}

} // namespace tl::ui
