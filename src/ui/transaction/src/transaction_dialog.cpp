/*
 * Shows one modal form for a new transaction, an existing one or a due schedule entry, and carries
 * it to the save. The user's edits are written into m_state, and refresh() writes m_state back
 * into the widgets, so the two directions meet in that one object. A new form asks for the next
 * number, an existing one loads its transaction, and a bound editor context brings in accounts,
 * payees, categories and tags. The dialog is deleted when it closes, so its member coroutines take
 * a guard token before their first await and test it before touching the dialog again. save()
 * hands the state to runTransactionSave() and accepts the dialog once that reports it saved.
 */
#include "tl_ui_transaction/transaction_dialog.h"

#include "tl_core/async/resilience.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/confirm.h"
#include "tl_design/date_field.h"
#include "tl_design/date_picker.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/segmented_choice.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/areas/transaction_dialog_cells.h"
#include "tl_ui_transaction/transaction_parts.h"
#include "transaction_attachments_field.h"
#include "transaction_section_host.h"
#include "transaction_split_editor.h"
#include "transaction_tags_field.h"
#include "transaction_transfer_section.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

Q_LOGGING_CATEGORY(lcTransactionDialog, "TransactionDialog")

namespace tl::ui {

namespace {

// Shared by the loading placeholder and the form, so the width holds when one takes the other's
// place.
constexpr int kBodyWidth = 460;

// setText() moves the cursor to the end and drops the undo history even when the text is the same.
// refresh() runs while the user types, so equal text is left alone: a digit typed in the middle of
// an amount keeps the cursor there.
void setTextKeepingCursor(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

QString stateName(const AppLocalizations &t, TransactionState s)
{
    // Without a default label the compiler can warn when a new state is not handled. Uncleared
    // leaves the switch and shares the last return with a value outside the enum.
    switch (s) {
    case TransactionState::cleared:
        return t.registerTxnStateCleared();
    case TransactionState::reconciled:
        return t.registerTxnStateReconciled();
    case TransactionState::imported:
        return t.registerTxnStateImported();
    case TransactionState::uncleared:
        break;
    }
    return t.registerTxnStateUncleared();
}

// Forwards to the functions of the account the state reads at the time of
// the call: an edited transaction's own account is known only once it loaded.
// The destination's functions follow the destination chosen.
class StateFunctions final : public AmountFunctionResolver {
public:
    // Keeps a reference to the state, which must outlive this object. The dialog passes its own
    // member, not the constructor's parameter.
    StateFunctions(const TransactionDialogState &state, bool destination)
        : m_state(state)
        , m_destination(destination)
    {
    }
    FunctionAnswer balance(
        const QString &account, const std::optional<QString> &date, std::optional<int> day) override
    {
        // With no resolver for the account, the answer is a fault value the amount reader can
        // handle, not a call through null.
        AmountFunctionResolver *f = current();
        return f ? f->balance(account, date, day) : FunctionAnswer(FunctionFault {});
    }
    FunctionAnswer interest(const QString &account) override
    {
        AmountFunctionResolver *f = current();
        return f ? f->interest(account) : FunctionAnswer(FunctionFault {});
    }

private:
    AmountFunctionResolver *current() const
    {
        return m_destination ? m_state.fx(m_state.transferAccountId) : m_state.fx();
    }
    const TransactionDialogState &m_state;
    bool m_destination;
};

} // namespace

namespace {
// Object name that ties the question box made in askBeforeDiscarding() to the search in
// isAskingToDiscard(). Both must use the same one, or a second question could open over the first.
const QString kDiscardQuestion = QStringLiteral("discard-typed");
} // namespace

// Common ground of the two public constructors, which delegate here and call start() afterwards.
// The state is moved into its member first, and the resolvers then refer to that member.
TransactionDialog::TransactionDialog(
    TransactionDialogServices services, TransactionDialogState state, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_editor(services.area.document().database(), services.documentPath)
    , m_state(std::move(state))
    , m_sourceFunctions(std::make_unique<StateFunctions>(m_state, false))
    , m_destFunctions(std::make_unique<StateFunctions>(m_state, true))
{
    // The service is optional. When it is not given, the state keeps the functions it came with.
    if (m_services.amountFunctions)
        m_state.functions = m_services.amountFunctions();
    // Closing also frees the dialog. Whoever holds a pointer to it across an await needs a guard
    // or a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    // Kept in a member that save() copies into its hooks, so the question can be exchanged without
    // touching the save. The number is taken by value because the question waits longer than the
    // call that starts it.
    askDuplicateNumber = [this](QString number) -> QCoro::Task<bool> {
        co_return co_await askDuplicateCheckNumber(
            this, m_services.area.registerView().duplicateCheckWarning(), number);
    };
    chooseFile = [this]() -> std::optional<QString> {
        const AppLocalizations &t = l10n(this);
        // Two filters, separated by ";;" as Qt expects. Images and PDFs stand first and so are the
        // ones offered at the start.
        const QString file = QFileDialog::getOpenFileName(this, t.registerTxnAttachFile(), QString(),
            t.registerTxnAttachImagesAndPdfs() + QStringLiteral(" (*.jpg *.jpeg *.png *.gif *.webp *.pdf);;")
                + t.registerTxnAttachAllFiles() + QStringLiteral(" (*)"));
        // An empty name is how QFileDialog reports a cancelled choice. It becomes nullopt, which
        // attachFile() takes as nothing to do.
        if (file.isEmpty())
            return std::nullopt;
        return file;
    };
    build();
    // The values the form starts with, prefilled ones included, are the baseline and do not count
    // as typed by the user.
    m_untouched = typedFields();
    design::openAtContentSize(this);
}

// Starts on today's local day by the service's clock, with the number marks in force now. There is
// no transaction to load, so start() goes on to fetch the next number.
TransactionDialog::TransactionDialog(TransactionDialogServices services, std::int64_t accountId,
    std::optional<TransactionPrefill> prefill, QWidget *parent)
    : TransactionDialog(services,
        TransactionDialogState::forNew(accountId, localDay(services.clock.now()), prefill,
            services.area.settings().numberMarks().value()),
        parent)
{
    start(std::nullopt);
}

// The state starts with the ids alone. The form stays behind the loading cover until the state
// reports itself ready.
TransactionDialog::TransactionDialog(TransactionDialogServices services, std::int64_t viewedAccountId,
    std::int64_t transactionId, QWidget *parent)
    : TransactionDialog(services, TransactionDialogState::forEdit(viewedAccountId, transactionId), parent)
{
    start(transactionId);
}

TransactionDialog::~TransactionDialog()
{
    // Hidden while still whole: the focus leaving an amount field on the way
    // out reads this dialog's marks, which QDialog's own teardown would find gone.
    hide();
}

// Read from the settings at each call and not kept, so a change of the marks counts from the next
// amount read or written.
NumberMarks TransactionDialog::marks() const
{
    return m_services.area.settings().numberMarks().value();
}

// Called once the delegated constructor has built the widgets, because the callbacks started here
// end in refresh(), which uses nearly all of them. The closing refresh() gives the first picture,
// whether or not anything has arrived yet.
void TransactionDialog::start(const std::optional<std::int64_t> &transactionId)
{
    // The active portfolio is read once, so the dialog stays with the one it was opened in. A new
    // transaction passes no id.
    design::bind(m_scroll,
        m_editor.context({m_services.area.lists().activePortfolio().value(), transactionId}),
        [this](const TransactionEditorContext &ctx) { contextArrived(ctx); });
    if (transactionId)
        design::run(this, load(*transactionId));
    else
        design::run(this, fillNextNumber());
    refresh();
}

// A number that cannot be read is only logged: the field stays as it is and the user can type one.
// The catch block needs no token test since it touches nothing of the dialog.
QCoro::Task<void> TransactionDialog::fillNextNumber()
{
    const LifeGuard::Token self = m_guard.token();
    try {
        auto reading = m_editor.nextNumber(m_state.accountId);
        const QString number = co_await reading;
        if (!self)
            co_return;
        // Through fillIn(), so that a number put in by the program does not make Cancel ask about
        // unsaved changes.
        fillIn([&] { m_state.offerNextNumber(number); });
        refresh();
    } catch (...) {
        logSwallowed(lcTransactionDialog(), "next number");
    }
}

// Reads the transaction into the state. A failure is shown in the form, while a transaction that
// no longer exists closes the dialog.
QCoro::Task<void> TransactionDialog::load(std::int64_t transactionId)
{
    const LifeGuard::Token self = m_guard.token();
    try {
        auto reading = m_editor.load(transactionId);
        const std::shared_ptr<const db::HydratedTransaction> snapshot = co_await reading;
        if (!self)
            co_return;
        if (!snapshot) {
            close(); // gone meanwhile
            co_return;
        }
        // The context and the transaction are read independently and can come in either order. A
        // context that came first met a state without its transaction, so it is applied again
        // after the load.
        fillIn([&] {
            m_state.applyLoaded(snapshot, marks());
            m_state.contextArrived(m_ctx, marks());
        });
        refresh();
    } catch (...) {
        if (self)
            showFault(std::current_exception());
    }
}

// The classified message goes into the state and not straight to the widget, because refresh()
// sets the failure line from the state and would overwrite it.
void TransactionDialog::showFault(std::exception_ptr error)
{
    m_state.failure = classifyFault(error).message();
    refresh();
}

// Runs for each context the binding delivers. The context is stored before the state sees it,
// since refresh() and the amount echoes read m_ctx too.
void TransactionDialog::contextArrived(const TransactionEditorContext &ctx)
{
    m_ctx = ctx;
    fillIn([&] { m_state.contextArrived(m_ctx, marks()); });
    refresh();
}

// Creates the widgets once; later changes only show, hide or fill them. The connections use
// signals such as textEdited, clicked and activated, which Qt sends for the user's actions and not
// for setText(), setChecked() or setCurrentIndex(), so refresh() can write to these widgets
// without being taken for the user.
void TransactionDialog::build()
{
    const AppLocalizations &t = l10n(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    m_title = new QLabel(this);
    m_title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    outer->addWidget(m_title);

    // The form's place until the transaction and its lists are read, under the kit's loading cover.
    m_loading = new QWidget(this);
    m_loading->setMinimumSize(kBodyWidth, 120);
    (new design::CellStateCover(m_loading))->showLoading();
    outer->addWidget(m_loading);

    m_form = new QWidget;
    m_form->setMinimumWidth(kBodyWidth);
    m_scroll = new design::ScrollableReveal(m_form, this);
    outer->addWidget(m_scroll, 1);
    auto *form = new QVBoxLayout(m_form);
    form->setSpacing(12);
    form->setContentsMargins(0, 0, 8, 0);

    // These calls append to the form's layout, so their order is the order on screen. chainTabs()
    // lists the same order by hand and has to follow a change here.
    buildHeadFields(form);
    buildTransferSection(form);
    buildNameFields(form);

    // Number and State share one row.
    auto *numberState = new QGridLayout;
    numberState->setHorizontalSpacing(12);
    auto *numberLabel = new QLabel(t.registerTxnNumber(), m_form);
    m_number = new QLineEdit(m_form);
    m_number->setObjectName(QStringLiteral("transaction-number"));
    m_number->setAccessibleName(t.registerTxnNumber());
    numberLabel->setBuddy(m_number);
    // Stores the text without a refresh(), since nothing else in the form is drawn from the
    // number. fieldEdited() still clears an old message.
    connect(m_number, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.numberText = text;
        fieldEdited(QStringLiteral("number"));
    });
    m_numberProblem = design::fieldErrorLine(m_form);
    auto *stateLabel = new QLabel(m_form);
    stateLabel->setObjectName(QStringLiteral("transaction-state-label"));
    m_stateBox = new QComboBox(m_form);
    m_stateBox->setObjectName(QStringLiteral("transaction-state"));
    stateLabel->setBuddy(m_stateBox);
    connect(m_stateBox, &QComboBox::activated, this, [this](int index) {
        // The chosen entry is read from its item data, not its index, because the list is built
        // anew by refresh() and is longer for an imported transaction.
        m_state.state = fromCode<TransactionState>(m_stateBox->itemData(index).toInt());
    });
    numberState->addWidget(numberLabel, 0, 0);
    numberState->addWidget(stateLabel, 0, 1);
    numberState->addWidget(m_number, 1, 0);
    numberState->addWidget(m_stateBox, 1, 1);
    numberState->addWidget(m_numberProblem, 2, 0);
    numberState->setColumnStretch(0, 1);
    numberState->setColumnStretch(1, 1);
    form->addLayout(numberState);

    m_comment = addLabelledField(
        form, new QLineEdit(m_form), t.registerTxnComment(), QStringLiteral("transaction-comment"));
    connect(m_comment, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.commentText = text;
        fieldEdited(QStringLiteral("comment"));
    });
    m_commentProblem = design::fieldErrorLine(m_form);
    form->addWidget(m_commentProblem);

    form->addWidget(new QLabel(t.registerTxnTags(), m_form));
    m_tags = new TransactionTagsField(m_form);
    connect(
        m_tags, &TransactionTagsField::selectionChanged, this, [this](const QSet<std::int64_t> &selected) {
            m_state.tagIds = selected;
            refresh();
        });
    connect(m_tags, &TransactionTagsField::newTagRequested, this, &TransactionDialog::createTag);
    form->addWidget(m_tags);
    form->addWidget(new QLabel(t.registerTxnAttachments(), m_form));
    // The field gets a function to resolve stored names instead of ready paths. It is the same
    // lookup that openStored() goes through.
    m_attachments = new TransactionAttachmentsField(
        [this](const QString &stored) { return m_editor.storedAttachmentFile(stored); }, m_form);
    connect(
        m_attachments, &TransactionAttachmentsField::attachRequested, this, &TransactionDialog::attachFile);
    connect(m_attachments, &TransactionAttachmentsField::openStoredRequested, this,
        &TransactionDialog::openStored);
    // Only the id is noted. refresh() leaves the attachment out of the list, and cancelling drops
    // the note together with the dialog.
    connect(
        m_attachments, &TransactionAttachmentsField::removeStoredRequested, this, [this](std::int64_t id) {
            m_state.removedAttachmentIds.append(id);
            refresh();
        });
    connect(m_attachments, &TransactionAttachmentsField::removePendingRequested, this,
        [this](const PendingAttachment &p) {
            // Goes by equality, so pending entries equal to the one clicked are removed together.
            m_state.pendingAttachments.removeAll(p);
            refresh();
        });
    form->addWidget(m_attachments);
    form->addStretch();

    m_failure = new design::InlineFailure(this);
    m_failure->setObjectName(QStringLiteral("transaction-failure"));
    outer->addWidget(m_failure);

    // Cancel, then the confirming button, as they read.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(t.widgetsCancel(), this);
    m_cancel->setObjectName(QStringLiteral("transaction-cancel"));
    // Push buttons in a QDialog are auto-default, and a focused one would take the Enter key. With
    // this off, Enter stays with Save.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(t.widgetsSave(), this);
    m_save->setObjectName(QStringLiteral("transaction-save"));
    m_save->setProperty("buttonStyle", QStringLiteral("filled"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    connect(m_cancel, &QPushButton::clicked, this, &TransactionDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { design::run(this, save()); });
    outer->addLayout(buttons);
    m_amount->setFocus();
}

void TransactionDialog::buildHeadFields(QVBoxLayout *form)
{
    const AppLocalizations &t = l10n(this);
    // The picker is limited to the span from 1900 to 2100. The date format is read from the
    // settings once, as the form is built.
    m_date = new design::DateField(datePickerSettings(m_services.area.settings().atelioDateFormat().value()),
        QDate(1900, 1, 1), QDate(2100, 1, 1), m_form);
    m_date->setObjectName(QStringLiteral("transaction-date"));
    m_date->entry()->setAccessibleName(t.registerTxnDate());
    m_date->entry()->setMaximumWidth(200);
    // refresh() sets this field too. Should that send dateChanged, the m_refreshing flag stops the
    // nested refresh().
    connect(m_date, &design::DateField::dateChanged, this, [this](QDate day) {
        m_state.date = day;
        refresh();
    });
    form->addWidget(m_date, 0, Qt::AlignLeft);

    auto *typeRow = new QHBoxLayout;
    typeRow->setSpacing(0);
    // The code of the transaction type serves as the button's id, so a click is turned back by
    // fromCode() and refresh() finds the chosen button by comparing ids.
    m_types = new QButtonGroup(this);
    const std::tuple<TransactionType, QString, QString> types[] = {
        {TransactionType::withdrawal, t.registerTxnTypeWithdrawal(),
            QStringLiteral("transaction-type-withdrawal")},
        {TransactionType::deposit, t.registerTxnTypeDeposit(), QStringLiteral("transaction-type-deposit")},
        {TransactionType::transfer, t.registerTxnTypeTransfer(),
            QStringLiteral("transaction-type-transfer")}};
    for (const auto &[type, label, name] : types) {
        auto *b = new QPushButton(label, m_form);
        b->setObjectName(name);
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_types->addButton(b, static_cast<int>(code(type)));
        typeRow->addWidget(b);
    }
    m_typeChoice = new design::SegmentedChoice(m_types);
    // The state makes the change with the context and marks at hand. The refresh() is needed
    // because the type decides whether payee, split and category are shown.
    connect(m_types, &QButtonGroup::idClicked, this, [this](int id) {
        m_state.changeType(fromCode<TransactionType>(id), m_ctx, marks());
        refresh();
    });
    form->addLayout(typeRow);

    m_amount = addAmountField(
        form, sectionHost(false), false, t.registerTxnAmount(), QStringLiteral("transaction-amount"), m_form);
    m_amountProblem = design::fieldErrorLine(m_form);
    form->addWidget(m_amountProblem);
    // The text goes through setAmountText() and not into a bare member, so refresh() follows to
    // show whatever else the state changed. The field being typed in keeps its cursor because its
    // text is already equal.
    connect(m_amount, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.setAmountText(text, m_ctx, marks());
        fieldEdited(QStringLiteral("amount"));
        refresh();
    });
}

void TransactionDialog::buildTransferSection(QVBoxLayout *form)
{
    // Gets the destination's host, so its amount echo reads with the decimal places and functions
    // of the account the money goes to.
    m_transfer = new TransactionTransferSection(sectionHost(true), m_form);
    // The section reports which field changed by name. The name must be one that showProblems()
    // looks up, or its message would stay.
    connect(m_transfer, &TransactionTransferSection::edited, this, [this](const QString &field) {
        fieldEdited(field);
        refresh();
    });
    form->addWidget(m_transfer);
}

void TransactionDialog::buildNameFields(QVBoxLayout *form)
{
    const AppLocalizations &t = l10n(this);
    // Starts without names; refresh() supplies them from the context once the form is ready.
    m_payee = new design::NameAutocompleteField(t.registerTxnPayee(), {}, {}, m_form);
    m_payee->field()->setObjectName(QStringLiteral("transaction-payee"));
    connect(m_payee->field(), &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.payeeText = text;
        fieldEdited(QStringLiteral("payee"));
    });
    // Picking a known payee does more than typing the same name: payeePicked() lets the state act
    // on the choice with the context, and refresh() shows the result.
    connect(m_payee, &design::NameAutocompleteField::selected, this, [this](const QString &name) {
        m_state.payeeText = name;
        m_state.payeePicked(name, m_ctx);
        refresh();
    });
    form->addWidget(m_payee);
    m_splitBox = new QCheckBox(t.registerTxnSplit(), m_form);
    m_splitBox->setObjectName(QStringLiteral("transaction-split"));
    connect(m_splitBox, &QCheckBox::clicked, this, [this](bool on) {
        m_state.setSplitMode(on, m_ctx, marks());
        refresh();
    });
    form->addWidget(m_splitBox);
    m_category = new design::NameAutocompleteField(t.registerTxnCategory(), {}, {}, m_form);
    m_category->field()->setObjectName(QStringLiteral("transaction-category"));
    connect(m_category->field(), &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.categoryText = text;
        fieldEdited(QStringLiteral("category"));
    });
    // A picked category stores its text and no more, unlike a payee, whose choice also goes
    // through payeePicked().
    connect(m_category, &design::NameAutocompleteField::selected, this,
        [this](const QString &name) { m_state.categoryText = name; });
    form->addWidget(m_category);
    m_splitEditor = new TransactionSplitEditor(sectionHost(false), m_form);
    // The signal does not say which line changed, so the split message is dropped whole.
    // fieldEdited() is not needed, since the refresh() that follows redraws the messages.
    connect(m_splitEditor, &TransactionSplitEditor::changed, this, [this] {
        m_state.problems.removeIf(
            [](const FieldProblem &p) { return p.field == QStringLiteral("splitAmount"); });
        refresh();
    });
    form->addWidget(m_splitEditor);
}

// Called from refresh() after the tag, split and attachment rows are in place, because these come
// and go and a new widget would otherwise join at the end of the chain.
void TransactionDialog::chainTabs()
{
    // Reading order, top to bottom and left to right; rows made later (tags,
    // split lines, attachments) are put in their place, not at the end.
    QList<QWidget *> order {m_date->entry(), m_date->pickButton()};
    for (QAbstractButton *b : m_types->buttons())
        order << b;
    // Fields hidden for the present type stay in the chain, as Qt passes over hidden widgets when
    // Tab is pressed.
    order << m_amount << m_transfer->destinationBox() << m_transfer->amountField() << m_payee->field()
          << m_splitBox << m_category->field();
    // Searches at any depth, so it also meets labels and containers. The test on the TabFocus bit
    // keeps those that take Tab, StrongFocus widgets among them.
    for (QWidget *w : m_splitEditor->findChildren<QWidget *>())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    order << m_number << m_stateBox << m_comment;
    // The button for a new tag is itself a tool button of this field. It is skipped here and added
    // after the loop so that it follows the tags.
    for (QWidget *w : m_tags->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
        if (w != m_tags->newTagButton())
            order << w;
    order << m_tags->newTagButton();
    for (QWidget *w : m_attachments->list()->findChildren<QToolButton *>())
        order << w;
    order << m_attachments->attachButton() << m_cancel << m_save;
    // Links neighbours pair by pair: for A, B, C it sets A before B, then B before C. The pairs
    // must run from front to back, as each one builds on the place given to the widget before it.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Takes the field's key as used in the problems, such as "number". Editing the number drops its
// messages and leaves one on "amount" standing; the lines are redrawn only if something was
// removed.
void TransactionDialog::fieldEdited(const QString &field)
{
    // A message goes with its cause: the field it spoke of was changed.
    if (m_state.problems.removeIf([&field](const FieldProblem &p) { return p.field == field; }) > 0)
        showProblems();
}

// What a section needs from the dialog. The marks come as a function so that the section reads
// them when it needs them. The closures hold this dialog, so a section must not outlive it.
TransactionSectionHost TransactionDialog::sectionHost(bool destination)
{
    return {.state = m_state,
        .context = m_ctx,
        .marks = [this] { return marks(); },
        .amountEcho = [this, destination](QLineEdit *field,
                          QWidget *parent) { return amountEcho(field, destination, parent); }};
}

// The destination flag picks both the decimal places and the functions, which have to belong to
// the same account. The line belongs to its parent and may go with a split row, so m_echoes tracks
// it without owning it.
design::UnderstoodLine *TransactionDialog::amountEcho(QLineEdit *field, bool destination, QWidget *parent)
{
    // Read at the account's places, marks and functions of the moment, as the save reads it.
    auto *line = new design::UnderstoodLine(
        field,
        [this, destination](const QString &text) {
            return understoodAmount(text, marks(),
                destination ? m_state.destPlaces(m_ctx) : m_state.sourcePlaces(m_ctx),
                {.expression = true,
                    .functions = destination ? m_destFunctions.get() : m_sourceFunctions.get()});
        },
        parent);
    m_echoes.append(line);
    return line;
}

// Cancel, Escape and closing the window come through here. Nothing happens during a save or while
// the discard question is open; typed changes lead to that question, and an untouched form closes
// at once.
void TransactionDialog::reject()
{
    if (m_state.saving || isAskingToDiscard())
        return;
    if (hasTypedChanges()) {
        design::run(this, askBeforeDiscarding());
        return;
    }
    QDialog::reject();
}

// Keeping the form needs no action: the question goes away and the state is as it was.
QCoro::Task<void> TransactionDialog::askBeforeDiscarding()
{
    const LifeGuard::Token self = m_guard.token();
    const AppLocalizations &t = l10n(this);
    auto asking = design::confirm(this,
        {.text = t.registerTxnDiscardQuestion(),
            .confirmLabel = t.registerTxnDiscard(),
            .dangerous = true,
            .cancelLabel = t.registerTxnKeepEditing(),
            .name = kDiscardQuestion});
    const bool discard = co_await asking;
    // Calls the base class on purpose. The dialog's own reject() would find the same typed changes
    // and ask again.
    if (self && discard)
        QDialog::reject();
}

// An answered box can remain a child until its deletion comes round, so finding one is not enough:
// it must also be visible.
bool TransactionDialog::isAskingToDiscard() const
{
    for (const QMessageBox *box : findChildren<QMessageBox *>(kDiscardQuestion, Qt::FindDirectChildrenOnly))
        if (box->isVisible())
            return true;
    return false;
}

// A copy of the values the user can change, taken as the baseline for unsaved changes. A new
// editable field must be added here, or closing the form would lose its changes without a
// question.
TransactionDialog::TypedFields TransactionDialog::typedFields() const
{
    return {.amount = m_state.amountText,
        .transferAmount = m_state.transferAmountText,
        .number = m_state.numberText,
        .comment = m_state.commentText,
        .payee = m_state.payeeText,
        .category = m_state.categoryText,
        .date = m_state.date,
        .type = m_state.type,
        .state = m_state.state,
        .transferAccountId = m_state.transferAccountId,
        .splitMode = m_state.splitMode,
        .splitLines = m_state.splitLines,
        .tagIds = m_state.tagIds,
        .removedAttachmentIds = m_state.removedAttachmentIds,
        .pendingAttachments = m_state.pendingAttachments};
}

// Applies a change made by the program. The test has to come before the change, which would
// otherwise count as typed. For example, a next number offered to an untouched form becomes part
// of the baseline, and Cancel closes without asking; if the user has already typed an amount, the
// baseline stays and Cancel still asks.
void TransactionDialog::fillIn(const std::function<void()> &change)
{
    const bool untouched = !hasTypedChanges();
    change();
    if (untouched)
        m_untouched = typedFields();
}

std::optional<QString> TransactionDialog::failureShown() const
{
    // isHidden() tells of the line itself, whereas isVisible() would also be false while the
    // dialog is not on screen.
    if (m_failure->text().isEmpty() || m_failure->isHidden())
        return std::nullopt;
    return m_failure->text();
}

// Gives the first message for the field when it has several, and none when it has no problem.
std::optional<QString> TransactionDialog::problemShown(const QString &field) const
{
    const AppLocalizations &t = l10n(this);
    for (const FieldProblem &p : m_state.problems)
        if (p.field == field)
            return design::AmountValidationMessages::messageIn(p.result, t, p.field);
    return std::nullopt;
}

// Brings the widgets in line with the state, and can be called at any time. The flag stops a call
// that a widget's signal leads back here. It is cleared on the last line, so a return added in
// between would keep the form from being drawn again.
void TransactionDialog::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const AppLocalizations &t = l10n(this);
    const TransactionDialogState &s = m_state;
    m_title->setText(s.isEdit() ? t.registerTxnTitleEdit()
            : s.scheduleEntry   ? t.registerEnterBill()
                                : t.registerTxnTitleNew());
    setWindowTitle(m_title->text());
    m_loading->setVisible(!s.ready);
    // Must be read before the next line changes it. It marks the one refresh in which the form
    // takes over from the loading cover.
    const bool appears = s.ready && m_scroll->isHidden();
    m_scroll->setVisible(s.ready);
    m_save->setText(s.isEdit() ? t.widgetsSave() : t.widgetsAdd());
    // Save waits for a ready form and for a running save. Cancel is barred only during a save, so
    // a slow load can be left.
    m_save->setEnabled(s.ready && !s.saving);
    m_cancel->setEnabled(!s.saving);
    m_failure->setMessage(s.failure ? std::optional<QString>(t.render(*s.failure)) : std::nullopt);
    if (s.ready) {
        m_date->setDate(s.date);
        // The chosen segment is toned and carries a check mark, except in a compact window.
        const bool compact = design::isCompact(this);
        for (QAbstractButton *b : m_types->buttons()) {
            const bool chosen = m_types->id(b) == static_cast<int>(code(s.type));
            b->setChecked(chosen);
            const QString style = chosen ? QStringLiteral("tonal") : QStringLiteral("text");
            // Qt does not restyle a widget by itself when a dynamic property changes, hence the
            // unpolish and polish. The comparison spares that work when the style is the same.
            if (b->property("buttonStyle").toString() != style) {
                b->setProperty("buttonStyle", style);
                b->style()->unpolish(b);
                b->style()->polish(b);
            }
            b->setIcon(chosen && !compact
                    ? design::icon(design::IconName::check, QColor::fromRgba(design::schemeOf(this).primary))
                    : QIcon());
        }
        // Null until the context knows the account; the amount then has no currency prefix.
        const EditorAccount *source = m_ctx.account(s.sourceAccountId());
        setTextKeepingCursor(m_amount, s.amountText);
        setAmountPrefix(m_amount, source ? source->symbol : QString());

        m_transfer->present();

        m_payee->setVisible(!s.isTransfer());
        setTextKeepingCursor(m_payee->field(), s.payeeText);
        m_splitBox->setVisible(!s.isTransfer());
        m_splitBox->setChecked(s.splitMode);
        // Split mode can still be set in the state when the type is a transfer. In that case the
        // editor stays hidden and the category is shown, just as for a transfer without it.
        const bool splitting = s.splitMode && !s.isTransfer();
        m_category->setVisible(!splitting);
        setTextKeepingCursor(m_category->field(), s.categoryText);
        m_splitEditor->setVisible(splitting);
        m_splitEditor->present();

        setTextKeepingCursor(m_number, s.numberText);
        // Built anew each time, since the imported state is offered only for a transaction that
        // was imported.
        m_stateBox->clear();
        QList<TransactionState> states {
            TransactionState::uncleared, TransactionState::cleared, TransactionState::reconciled};
        if (s.wasImported)
            states << TransactionState::imported;
        for (TransactionState st : states)
            m_stateBox->addItem(stateName(t, st), static_cast<int>(code(st)));
        // findData() gives -1 for a state that is not in the list. The max() turns that into 0, so
        // the box shows the first entry, uncleared, and not a blank.
        m_stateBox->setCurrentIndex(std::max(0, m_stateBox->findData(static_cast<int>(code(s.state)))));
        // No member holds this label, so it is found by the object name given in build().
        if (auto *label = findChild<QLabel *>(QStringLiteral("transaction-state-label")))
            label->setText(s.sourceState ? t.registerTxnStateThisAccount() : t.registerTxnState());
        setTextKeepingCursor(m_comment, s.commentText);
        m_tags->present(m_ctx.tags, m_state.tagIds);
        // The context still lists attachments marked for removal, so they are filtered out for
        // display.
        QList<EditorAttachment> stored;
        for (const EditorAttachment &a : m_ctx.attachments)
            if (!m_state.removedAttachmentIds.contains(a.id))
                stored << a;
        m_attachments->present(m_ctx.attachmentsFolder, stored, m_state.pendingAttachments);
        // Has to come after the calls that fill the split editor, tags and attachments, because it
        // looks up the buttons and fields they hold.
        chainTabs();
        QStringList payees;
        for (const EditorPayee &p : m_ctx.payees)
            payees << p.name;
        m_payee->setNames(payees);
        QStringList categories;
        for (const auto &c : m_ctx.categories)
            categories << c.second;
        m_category->setNames(categories);
    }
    showProblems();
    // Echo lines deleted with their rows have turned null and are dropped. The rest are read
    // again, because the account, marks or functions may have changed while the typed text did
    // not.
    m_echoes.removeAll(nullptr);
    for (const QPointer<design::UnderstoodLine> &echo : std::as_const(m_echoes))
        if (echo)
            echo->refresh();
    // The form stood in for by the loading view until now: the window grows to
    // show it, and the amount takes back the focus that went to the buttons
    // while the form was hidden.
    if (appears && isVisible()) {
        design::fitToContent(this);
        if (!m_scroll->isAncestorOf(focusWidget()))
            m_amount->setFocus();
    }
    m_refreshing = false;
}

// The keys must match the field names in the problems, or a message would not be shown. A field
// without a problem passes nullopt, so its line is updated as well.
void TransactionDialog::showProblems()
{
    showFieldProblem(m_amountProblem, problemShown(QStringLiteral("amount")));
    m_transfer->showProblems(problemShown(QStringLiteral("dest")), problemShown(QStringLiteral("tamount")));
    showFieldProblem(m_numberProblem, problemShown(QStringLiteral("number")));
    showFieldProblem(m_commentProblem, problemShown(QStringLiteral("comment")));
    m_payee->setProblem(problemShown(QStringLiteral("payee")));
    m_category->setProblem(problemShown(QStringLiteral("category")));
}

void TransactionDialog::openStored(const EditorAttachment &attachment)
{
    // The stored name comes from the document or a peer: it is checked
    // before it becomes a path.
    const std::optional<QString> file = m_editor.storedAttachmentFile(attachment.storedPath);
    // When the check gives no file for the name, the click does nothing.
    if (!file)
        return;
    openAttachmentFile(this, *file, attachment.fileName);
}

void TransactionDialog::createTag()
{
    design::run(this, newTag());
}

// Asks for a name, gets the tag's id from the editor and selects the tag in this form. A cancelled
// question and a name of blanks both end as an empty name and change nothing.
QCoro::Task<void> TransactionDialog::newTag()
{
    const LifeGuard::Token self = m_guard.token();
    const AppLocalizations &t = l10n(this);
    // The box is a child of this dialog and goes with it. The QPointer turns null then, so the
    // lines after the await can tell.
    QPointer<QInputDialog> ask = new QInputDialog(this);
    ask->setObjectName(QStringLiteral("new-tag-dialog"));
    ask->setWindowTitle(t.registerTxnNewTag());
    ask->setLabelText(t.registerTxnTagName());
    ask->setOkButtonText(t.widgetsAdd());
    ask->setCancelButtonText(t.widgetsCancel());
    ask->open();
    const int result = co_await design::dialogEnd(ask.data());
    const QString name = ask && result == QDialog::Accepted ? ask->textValue().trimmed() : QString();
    if (ask)
        ask->deleteLater();
    if (!self || name.isEmpty())
        co_return;
    try {
        auto creating = m_editor.getOrCreateTag(name);
        const std::int64_t id = co_await creating;
        if (!self)
            co_return;
        // The ids form a set, so a tag that was already chosen is not entered twice.
        m_state.tagIds.insert(id);
        refresh();
    } catch (...) {
        if (self)
            showFault(std::current_exception());
    }
}

// Only the path and the bare name are noted, for instance "receipt.pdf" for "/scans/receipt.pdf".
// The file itself is not opened here.
void TransactionDialog::attachFile()
{
    if (!chooseFile)
        return;
    const std::optional<QString> path = chooseFile();
    if (!path)
        return;
    m_state.pendingAttachments.append({*path, QFileInfo(*path).fileName()});
    refresh();
}

// The first test keeps a second click from starting another save while one runs. The marks are
// read at the start, so the whole save uses the same ones.
QCoro::Task<void> TransactionDialog::save()
{
    if (m_state.saving)
        co_return;
    const LifeGuard::Token self = m_guard.token();
    // The save gets the guard token to learn whether the dialog still lives, and a way to redraw
    // the form while it is under way.
    SaveHooks hooks {
        .askDuplicateNumber = askDuplicateNumber, .alive = self, .changed = [this] { refresh(); }};
    auto saving = runTransactionSave(m_state, m_ctx, marks(), m_editor, std::move(hooks));
    const SaveEnd end = co_await saving;
    if (!self)
        co_return;
    if (end == SaveEnd::saved) {
        // The signal must go out before accept(), which leads to the dialog's deletion. A receiver
        // may itself destroy the dialog, so the token is tested again after it.
        if (m_state.entered) {
            Q_EMIT scheduleEntered(*m_state.entered);
            if (!self)
                co_return;
        }
        accept();
        co_return;
    }
    // With any other end the dialog stays open, and the state's messages are shown for the user to
    // go on from.
    refresh();
}

// Returns without waiting for the user. The dialog deletes itself on closing, so the pointer is
// good only until then.
TransactionDialog *openTransactionDialog(QWidget *parent, TransactionDialogServices services,
    std::int64_t accountId, std::optional<TransactionPrefill> prefill)
{
    auto *dialog = new TransactionDialog(services, accountId, std::move(prefill), parent);
    dialog->open();
    return dialog;
}

// The occurrence is set between construction and open(), so the dialog knows what it books before
// the user can act on it.
TransactionDialog *openScheduleEntryDialog(QWidget *parent, TransactionDialogServices services,
    std::int64_t accountId, TransactionPrefill prefill, ScheduleEntryRequest request)
{
    auto *dialog = new TransactionDialog(services, accountId, std::move(prefill), parent);
    dialog->enterScheduleOccurrence(request);
    dialog->open();
    return dialog;
}

TransactionDialog *openTransactionEditor(
    QWidget *parent, TransactionDialogServices services, std::int64_t transactionId)
{
    // The viewed account is the one selected in the register; with none selected, 0 is passed.
    const std::optional<std::int64_t> viewed = services.area.registerView().selectedAccountId().value();
    auto *dialog = new TransactionDialog(services, viewed.value_or(0), transactionId, parent);
    dialog->open();
    return dialog;
}

// Returns the user's answer and, if the box was ticked, switches the warning off whichever button
// was pressed: "no" with the tick gives false and no more warnings. The cell is held by reference
// across the awaits, so it must outlive the question.
QCoro::Task<bool> askDuplicateCheckNumber(QWidget *parent, DocumentSettingCell<bool> &warning, QString number)
{
    const AppLocalizations &t = l10n(parent);
    // Lives in the coroutine's frame, so the pointer handed to the question stays valid while it
    // waits.
    bool silence = false;
    auto asking = design::confirm(parent,
        {.text = t.registerDuplicateNumberQuestion(number),
            .title = t.registerDuplicateNumberTitle(),
            .confirmLabel = t.registerDuplicateNumberYes(),
            .cancelLabel = t.registerDuplicateNumberNo(),
            .question = true,
            .checkLabel = t.registerDuplicateNumberStop(),
            .checked = &silence,
            .name = QStringLiteral("duplicate-number-question")});
    const bool answer = co_await std::move(asking);
    if (silence) {
        try {
            auto switching = warning.set(false);
            co_await switching;
        } catch (...) {
            // A setting that could not be stored does not spoil the answer, which is still
            // returned.
            logSwallowed(lcTransactionDialog(), "duplicate warning");
        }
    }
    co_return answer;
}

} // namespace tl::ui
