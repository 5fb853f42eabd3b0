/*
 * Two dialogs over one AccountLists: a form that adds or edits an account, and a small manager
 * that creates, renames, deletes and picks account groups. Both are fed by the bound form data, so
 * a change to the groups comes back through showGroups() and showData() instead of being written
 * into the widgets by the code that caused it. In the form, save() runs validate(), turns the
 * fields into a draft, may ask about a changed currency, then awaits the store's answer. Work that
 * waits is a coroutine on the dialog, so it takes a life guard first and tests it before touching
 * members again.
 */
#include "tl_ui_accounts/account_form_dialog.h"

#include "tl_core/enums.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/money/world_currencies.h"
#include "tl_core/swallowed.h"
#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/currency_picker_field.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace tl::ui {
namespace {

// Used for the one failure that is logged instead of shown: an undo that runs after the form has
// closed.
Q_LOGGING_CATEGORY(lcAccountForm, "AccountForm")

constexpr int kNameMax = 200;
// The APR keeps four decimals whatever the currency; the balance and the limit follow
// currencyDigits().
constexpr int kAprPlaces = 4;

// Tells a calculation from a plain signed number, so that save() rewrites just the calculations.
bool isFormula(const QString &text)
{
    // Trimmed first, because the scan skips index 0 to let a leading sign pass: "-5" is no
    // formula, "5-3" is one, and " -5" would count as one if its space stayed.
    const QString t = text.trimmed();
    for (qsizetype i = 1; i < t.size(); ++i)
        if (QStringLiteral("+-*/()").contains(t[i]))
            return true;
    return false;
}

// The one reading of an amount that validate() and save() share. It accepts calculations as well
// as plain numbers; an empty result means the text could not be read.
std::optional<Decimal> readAmount(const QString &text, const NumberMarks &marks, int places)
{
    return parseAmount(text.trimmed(), marks, {.decimalPlaces = places, .expression = true});
}

// Starts hidden, so an unused message takes no room in the layout; validate() or fail() shows it
// once it has text.
QLabel *messageLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("tone", QStringLiteral("error"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// The login address a form may save: absolute, http or https, no fragment.
bool isWebAddress(const QString &text)
{
    // Strict parsing rejects malformed text that the tolerant mode would repair. A bare host name
    // has no scheme and fails, as does a scheme without a host.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty() && !url.hasFragment();
}

} // namespace

// ---- manage groups ----------------------------------------------------------------

ManageGroupsDialog::ManageGroupsDialog(
    AccountLists &lists, std::function<void(std::int64_t)> onPicked, QWidget *parent)
    : QDialog(parent)
    , m_lists(lists)
    , m_onPicked(std::move(onPicked))
{
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.accountsManageGroupsTitle());
    auto *column = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("manage-groups-list"));
    m_list->setFixedSize(360, 240);
    column->addWidget(m_list);
    auto *row = new QHBoxLayout;
    m_newName = new QLineEdit(this);
    m_newName->setPlaceholderText(texts.accountsNewGroupName());
    m_newName->setAccessibleName(texts.accountsNewGroupName());
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("manage-groups-add"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    m_add->setAccessibleName(texts.accountsNewGroup());
    m_add->setToolTip(texts.accountsNewGroup());
    row->addWidget(m_newName, 1);
    row->addWidget(m_add);
    column->addLayout(row);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.widgetsClose(), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    // Activation covers the keyboard, the next connection the mouse. The id is read from the item
    // and handed over before accept() closes the dialog.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        m_onPicked(item->data(Qt::UserRole).toLongLong());
        accept();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        m_onPicked(item->data(Qt::UserRole).toLongLong());
        accept();
    });
    // Bound last, since showGroups() fills m_list and needs it built.
    design::bind(
        m_list, m_lists.formData(), [this](const AccountFormData &data) { showGroups(data.groups); });
}

ManageGroupsDialog::~ManageGroupsDialog() = default;

// Rebuilds the whole list each time the data arrives. Nothing is kept between calls, so the
// selection and the row widgets do not survive a refresh.
void ManageGroupsDialog::showGroups(const QList<LedgerGroup> &groups)
{
    const AppLocalizations &texts = l10n(this);
    const QColor muted = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    // Clearing the items also deletes the row widgets set on them, together with their buttons and
    // connections.
    m_list->clear();
    for (const LedgerGroup &g : groups) {
        auto *item = new QListWidgetItem(m_list);
        // The id travels with the item, so a pick does not depend on the row's position or on the
        // group's name.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(g.id));
        auto *line = new QWidget;
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(8, 2, 4, 2);
        row->addWidget(new QLabel(g.name, line), 1);
        auto *rename = new QToolButton(line);
        rename->setIcon(design::icon(design::IconName::edit, muted));
        rename->setToolTip(texts.widgetsRename());
        rename->setAccessibleName(texts.widgetsRename());
        auto *remove = new QToolButton(line);
        remove->setIcon(design::icon(design::IconName::trash, muted));
        remove->setToolTip(texts.widgetsDelete());
        remove->setAccessibleName(texts.widgetsDelete());
        row->addWidget(rename);
        row->addWidget(remove);
        // The group is captured by value because the list may be rebuilt while the row is in use.
        // The explicit this-> is needed: the local button has the same name as the method and
        // hides it, and the same holds for remove below.
        connect(rename, &QToolButton::clicked, this, [this, g] { this->rename(g); });
        connect(remove, &QToolButton::clicked, this, [this, id = g.id] { this->remove(id); });
        // A list widget does not size a row from its item widget, so the hint is copied over;
        // without it the buttons could be cut off.
        item->setSizeHint(line->sizeHint());
        m_list->setItemWidget(item, line);
    }
}

QCoro::Task<void> ManageGroupsDialog::add()
{
    // A name of nothing but spaces counts as empty and adds no group.
    const QString name = m_newName->text().trimmed();
    if (name.isEmpty())
        co_return;
    // Taken before the first wait, as the dialog can be closed and destroyed while the group is
    // being stored.
    auto self = LifeGuard::Ptr<ManageGroupsDialog>(this, m_life.token());
    auto adding = m_lists.addGroup(name);
    const std::int64_t id = co_await adding;
    if (!self)
        co_return;
    // Made, not chosen: the form keeps its group until one is picked from the list.
    (void)id;
    // Clears the field for the next name. The new row is not added here; it appears when the bound
    // data calls showGroups().
    m_newName->clear();
}

// The group is taken by value: it is copied into the coroutine's frame and stays valid after the
// button that started the rename has been deleted by a rebuild.
QCoro::Task<void> ManageGroupsDialog::rename(LedgerGroup group)
{
    auto self = LifeGuard::Ptr<ManageGroupsDialog>(this, m_life.token());
    // The question is a child of this dialog and goes with it, so a QPointer tells after the wait
    // whether it still exists.
    QPointer<QInputDialog> ask = new QInputDialog(this);
    ask->setWindowTitle(l10n(this).accountsRenameGroup());
    ask->setLabelText(l10n(this).accountsGroupName());
    ask->setTextValue(group.name);
    ask->setOkButtonText(l10n(this).widgetsSave());
    ask->setCancelButtonText(l10n(this).widgetsCancel());
    // Opens without blocking; the coroutine resumes when the question ends.
    ask->open();
    const int result = co_await design::dialogEnd(ask.data());
    if (!self || !ask)
        co_return;
    // The text must be read before the question is released. Both outcomes pass through the
    // release, so a cancelled question is not left behind as a child.
    const QString name = ask->textValue().trimmed();
    ask->deleteLater();
    if (result != QDialog::Accepted || name.isEmpty())
        co_return;
    auto renaming = m_lists.renameGroup(group.id, name);
    co_await renaming;
}

// Needs no life guard, because no member is touched after the wait.
QCoro::Task<void> ManageGroupsDialog::remove(std::int64_t id)
{
    auto deleting = m_lists.deleteGroup(id);
    co_await deleting;
}

// ---- the form ---------------------------------------------------------------------

AccountFormDialog::AccountFormDialog(Options options, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_lists(m_options.accounts)
{
    const AppLocalizations &texts = l10n(this);
    // The presence of an account decides between editing and adding. When adding, a default
    // LedgerAccount stands in, so the fields below are filled the same way in both cases.
    const bool edit = m_options.account.has_value();
    const LedgerAccount a = m_options.account.value_or(LedgerAccount());
    setObjectName(QStringLiteral("account-form"));
    setWindowTitle(edit ? texts.accountsEditTitle() : texts.accountsAdd());

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    m_fields = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *body = new QWidget(scroll);
    body->setFixedWidth(420);
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(0, 0, 12, 0);
    // Adds a caption and its widget to the column. With a key it also adds a hidden message label
    // and registers it in m_messages, which is where validate() and fieldMessage() find it; a
    // field without a key cannot show a message of its own.
    const auto field = [&](const QString &label, QWidget *w, const QString &key = {}) {
        auto *caption = new QLabel(label, body);
        caption->setBuddy(w);
        form->addWidget(caption);
        form->addWidget(w);
        if (!key.isEmpty()) {
            QLabel *message = messageLabel(body);
            m_messages.insert(key, message);
            form->addWidget(message);
        }
    };
    const NumberMarks marks = m_options.marks;

    m_name = new QLineEdit(a.name, body);
    m_name->setObjectName(QStringLiteral("account-name"));
    field(texts.accountsNameLabel(), m_name, QStringLiteral("name"));

    auto *groupRow = new QWidget(body);
    auto *groupLine = new QHBoxLayout(groupRow);
    groupLine->setContentsMargins(0, 0, 0, 0);
    m_group = new QComboBox(groupRow);
    m_group->setObjectName(QStringLiteral("account-group"));
    m_manage = new QPushButton(groupRow);
    m_manage->setObjectName(QStringLiteral("account-manage-groups"));
    m_manage->setIcon(
        design::icon(design::IconName::settings, QColor::fromRgba(design::schemeOf(this).primary)));
    m_manage->setToolTip(texts.accountsManageGroups());
    m_manage->setAccessibleName(texts.accountsManageGroups());
    groupLine->addWidget(m_group, 1);
    groupLine->addWidget(m_manage);
    field(texts.accountsGroupLabel(), groupRow);
    // An edit starts from the stored group, which keeps showData() from choosing a default over
    // it. A new account has no group until the first data arrives.
    if (edit)
        m_groupId = a.groupId;

    const db::CatalogSource *catalogue = m_options.catalogue;
    // Picks from the catalogue carry a catalogue id and no bank id. The ledger's own banks, set in
    // showData(), carry the reverse, and the draft passes on whichever the user chose. The search
    // captures the catalogue pointer, not the form.
    m_bank = new design::BankPicker(
        [catalogue](const QString &query, int limit) {
            QList<design::BankPick> out;
            for (const AccountBankChoice &c : searchBankCatalogue(catalogue, query, limit))
                out.push_back(
                    {.bankId = std::nullopt, .catalogId = c.catalogId, .name = c.name, .country = c.country});
            return out;
        },
        {}, QString(), body);
    form->addWidget(m_bank);

    m_number = new QLineEdit(a.number, body);
    field(texts.accountsNumberLabel(), m_number);

    m_type = new QComboBox(body);
    m_type->setObjectName(QStringLiteral("account-type"));
    // The invalid QVariant marks "not set": save() tests isValid() and turns it into an empty type
    // code.
    m_type->addItem(texts.accountsTypeNotSet(), QVariant());
    const std::pair<AccountType, QString> types[] = {{AccountType::checking, texts.accountsTypeChecking()},
        {AccountType::savings, texts.accountsTypeSavings()},
        {AccountType::credit, texts.accountsTypeCredit()}, {AccountType::cash, texts.accountsTypeCash()},
        {AccountType::investment, texts.accountsTypeInvestment()}};
    for (const auto &[type, label] : types)
        m_type->addItem(label, code(type));
    // A stored code that matches no known AccountType leaves the box on its first entry, "not
    // set".
    if (edit && a.typeCode && fromCodeOrNull<AccountType>(*a.typeCode))
        m_type->setCurrentIndex(m_type->findData(*a.typeCode));
    field(texts.accountsTypeLabel(), m_type);

    // Builds a signed amount field that works out a calculation when left. The given places shape
    // just the first text, as the currency is not settled until showData() runs.
    const auto amountField = [&](const Decimal &value, int places) {
        auto *f = new design::AmountLineEdit({.allowNegative = true, .expression = true}, body);
        f->setText(amountEntryText(value, marks, {.decimalPlaces = places}));
        new design::EvaluateOnLeave(f, [this, marks, f](const QString &text) -> std::optional<QString> {
            // Decided when the field is left, not when it is made: the currency may have changed
            // by then, and m_apr is assigned after this closure is written.
            const int digits = f == m_apr ? kAprPlaces : currencyDigits();
            return expressionResultText(text, marks, {.decimalPlaces = digits});
        });
        return f;
    };
    auto *balanceRow = new QWidget(body);
    auto *balanceLine = new QHBoxLayout(balanceRow);
    balanceLine->setContentsMargins(0, 0, 0, 0);
    m_balance = amountField(a.initialBalance, 2);
    m_balance->setObjectName(QStringLiteral("account-balance"));
    // An empty holder for the currency picker. showData() creates the picker, and may replace it
    // later, without disturbing the rest of the row.
    m_currencySlot = new QWidget(balanceRow);
    new QVBoxLayout(m_currencySlot);
    m_currencySlot->layout()->setContentsMargins(0, 0, 0, 0);
    balanceLine->addWidget(m_balance, 1);
    balanceLine->addWidget(m_currencySlot, 1);
    field(texts.accountsOpeningBalance() + QStringLiteral(" · ") + texts.accountsCurrencyLabel(), balanceRow,
        QStringLiteral("balance"));
    form->addWidget(design::understoodAmountLine(m_balance, {.expression = true}, body));

    auto *limitRow = new QWidget(body);
    auto *limitLine = new QHBoxLayout(limitRow);
    limitLine->setContentsMargins(0, 0, 0, 0);
    m_limit = amountField(a.balanceLimit, 2);
    m_limit->setObjectName(QStringLiteral("account-limit"));
    m_apr = amountField(a.apr, kAprPlaces);
    m_apr->setObjectName(QStringLiteral("account-apr"));
    m_apr->setPlaceholderText(texts.accountsAprHint());
    m_apr->setToolTip(texts.accountsAprHint());
    limitLine->addWidget(m_limit, 1);
    limitLine->addWidget(m_apr, 1);
    field(texts.accountsBalanceLimit() + QStringLiteral(" · ") + texts.accountsApr(), limitRow,
        QStringLiteral("limit"));
    // The limit and the APR share one row, and field() registers one key per row, so the APR's
    // message is made and registered by hand.
    QLabel *aprMessage = messageLabel(body);
    m_messages.insert(QStringLiteral("apr"), aprMessage);
    form->addWidget(aprMessage);
    auto *note = new QLabel(texts.accountsLimitNote(), body);
    note->setProperty("tone", QStringLiteral("muted"));
    note->setWordWrap(true);
    form->addWidget(note);

    m_comment = new QPlainTextEdit(a.comment, body);
    m_comment->setFixedHeight(QFontMetrics(font()).lineSpacing() * 3 + 12);
    // Tab moves on to the login field instead of being typed into the comment.
    m_comment->setTabChangesFocus(true);
    field(texts.accountsComment(), m_comment);

    m_login = new QLineEdit(a.loginUrl.value_or(QString()), body);
    m_login->setObjectName(QStringLiteral("account-login"));
    field(texts.accountsLoginUrl(), m_login, QStringLiteral("login"));
    auto *loginHint = new QLabel(texts.accountsLoginUrlHint(), body);
    loginHint->setProperty("tone", QStringLiteral("muted"));
    loginHint->setWordWrap(true);
    form->addWidget(loginHint);

    m_closed = new QCheckBox(texts.accountsClosedCheck(), body);
    m_closed->setChecked(a.isClosed);
    form->addWidget(m_closed);
    m_error = messageLabel(body);
    m_error->setObjectName(QStringLiteral("account-form-error"));
    form->addWidget(m_error);
    form->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    m_confirm
        = buttons->addButton(edit ? texts.widgetsSave() : texts.widgetsAdd(), QDialogButtonBox::AcceptRole);
    m_confirm->setDefault(true);
    m_confirm->setObjectName(QStringLiteral("account-confirm"));
    outer->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { save(); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_group->setFocus(Qt::TabFocusReason); });
    // activated reports a choice made by the user, not an index set by code, so refilling or
    // preselecting the box does not overwrite m_groupId.
    connect(m_group, &QComboBox::activated, this,
        [this](int index) { m_groupId = m_group->itemData(index).toLongLong(); });
    // Clearing the bank drops the earlier pick as well; otherwise save() would still send it.
    connect(m_bank, &design::BankPicker::changed, this, [this](const std::optional<design::BankPick> &pick) {
        if (pick)
            m_bankPick = AccountBankChoice {pick->bankId, pick->catalogId, pick->name, pick->country};
        else
            m_bankPick.reset();
    });
    connect(m_manage, &QPushButton::clicked, this, [this] {
        // Opened without blocking and deleted on close. The form is its parent, so the callback's
        // pointer to the form stays valid for as long as the dialog can call it.
        auto *dialog = new ManageGroupsDialog(
            m_lists, [this](std::int64_t id) { chooseGroup(id); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });

    // At most 70 % of the window's height; the fields scroll beyond it.
    const QWidget *window = parent ? parent->window() : nullptr;
    // Without a parent the screen's free height counts, and 800 if there is no screen.
    const int tall = window ? window->height() : (screen() ? screen()->availableGeometry().height() : 800);
    // A window 1000 high allows 700. One 400 high would allow 280, which is raised to 320 so that
    // some fields stay visible above the buttons.
    setMaximumHeight(std::max(320, tall * 7 / 10));
    resize(460, std::min(maximumHeight(), body->sizeHint().height() + 80));
    m_name->setFocus();

    // Must come after the fields are built, since showData() writes to the group box, the bank
    // picker and the currency slot.
    design::bind(m_fields, m_lists.formData(), [this](const AccountFormData &data) { showData(data); });
}

AccountFormDialog::~AccountFormDialog() = default;

void AccountFormDialog::showData(const AccountFormData &data)
{
    // Kept because currencyDigits() and currencyLabel() look currencies up in it between
    // refreshes.
    m_data = data;
    const AppLocalizations &texts = l10n(this);
    {
        // Emptying and refilling moves the current index; the signals stay quiet meanwhile, and
        // the index is put back from m_groupId below.
        const QSignalBlocker quiet(m_group);
        m_group->clear();
        for (const LedgerGroup &g : data.groups)
            m_group->addItem(g.name, QVariant::fromValue<qlonglong>(g.id));
    }
    // The default group is chosen once, with the first data. The flag is set before anything else,
    // so data that arrives while a group is being created does not start a second creation, and
    // later refreshes keep the user's choice.
    if (!m_groupsSettled) {
        m_groupsSettled = true;
        if (!m_groupId) {
            if (data.groups.isEmpty()) {
                auto self = LifeGuard::Ptr<AccountFormDialog>(this, m_life.token());
                // The lambda captures nothing and takes its values as parameters: parameters are
                // copied into the coroutine's frame, while captures would be gone with the
                // temporary lambda after the first wait.
                [](AccountFormDialog *dialog, LifeGuard::Ptr<AccountFormDialog> alive) -> QCoro::Task<void> {
                    try {
                        auto ensuring = dialog->m_lists.ensureDefaultGroup();
                        const std::int64_t id = co_await ensuring;
                        if (alive)
                            dialog->chooseGroup(id);
                    } catch (...) {
                        if (alive)
                            dialog->fail(design::failureSentence(dialog, std::current_exception()));
                    }
                }(this, self);
            } else {
                // With groups at hand, a form without one takes the first in the list.
                m_groupId = data.groups.front().id;
            }
        }
    }
    // Reselects by id, because positions may have shifted. A group no longer in the list gives
    // index -1 and an empty box, while m_groupId still holds its id.
    if (m_groupId)
        m_group->setCurrentIndex(m_group->findData(QVariant::fromValue<qlonglong>(*m_groupId)));

    QList<design::BankPick> banks;
    QString bankName;
    for (const LedgerBank &b : data.banks) {
        banks.push_back({.bankId = b.id, .catalogId = QString(), .name = b.name, .country = QString()});
        if (m_options.account && m_options.account->bankId == b.id)
            bankName = b.name;
    }
    m_bank->setDocumentBanks(banks);
    // Shows the stored bank's name when nothing has been picked or typed. The picker's signals are
    // blocked so that this does not count as a pick: m_bankPick stays empty and the draft names
    // the bank through storedBankId alone.
    if (!m_bankPick && m_bank->field()->text().isEmpty() && !bankName.isEmpty()) {
        const QSignalBlocker quiet(m_bank);
        m_bank->field()->setText(bankName);
    }

    // Settled once, so a refresh does not undo the user's choice. The account's currency id is
    // looked up for its code; without a match the default from the options applies, and after that
    // USD.
    if (!m_currencySettled) {
        m_currencySettled = true;
        std::optional<QString> chosen;
        if (m_options.account && m_options.account->currencyId)
            for (const LedgerCurrency &c : data.currencies)
                if (c.id == *m_options.account->currencyId)
                    chosen = c.code;
        if (!chosen)
            chosen = m_options.defaultCurrencyCode;
        m_currencyCode = chosen.value_or(QStringLiteral("USD"));
        // Remembered so that save() can tell whether the currency differs from the one the form
        // opened with.
        m_openedCurrencyCode = m_currencyCode;
    }
    // The object name tells which code the existing picker stands for. With the code now EUR,
    // anything but "currency-picker-EUR" is replaced by a new picker; a match just gets the fresh
    // currency list.
    if (!m_currency || m_currency->objectName() != QStringLiteral("currency-picker-") + *m_currencyCode) {
        design::retireWidget(m_currency);
        m_currency
            = new design::CurrencyPickerField(*m_currencyCode, data.currencies, std::nullopt, m_currencySlot);
        m_currency->setAccessibleName(texts.accountsCurrencyLabel());
        m_currencySlot->layout()->addWidget(m_currency);
        // Made after the other fields: Tab from the balance comes here, not to the limit.
        setTabOrder(m_balance, m_currency);
        connect(m_currency, &design::CurrencyPickerField::codeChosen, this,
            [this](const QString &c) { m_currencyCode = c; });
    } else {
        m_currency->setCurrencies(data.currencies);
    }
}

void AccountFormDialog::chooseGroup(std::int64_t id)
{
    // The id is recorded even if the box does not list it yet, as with a group just created. The
    // next showData() then finds and selects it.
    m_groupId = id;
    const int at = m_group->findData(QVariant::fromValue<qlonglong>(id));
    if (at >= 0)
        m_group->setCurrentIndex(at);
}

void AccountFormDialog::chooseCurrency(const QString &codeText)
{
    // The code is kept even while no picker exists; showData() builds the picker from it.
    m_currencyCode = codeText;
    if (m_currency)
        m_currency->setCurrentIndex(m_currency->findData(codeText));
}

int AccountFormDialog::currencyDigits() const
{
    // The decimals the balance and the limit may have. If several ledger currencies share the
    // code, the lowest id decides: of ids 9 and 4 for the same code, 4 sets the places. A code the
    // ledger lacks falls back to the standard minor units.
    const QString chosen = m_currencyCode.value_or(QStringLiteral("USD"));
    std::optional<LedgerCurrency> lowest;
    for (const LedgerCurrency &c : m_data.currencies)
        if (c.code == chosen && (!lowest || c.id < lowest->id))
            lowest = c;
    return lowest ? lowest->decimalPlaces : minorUnitDigitsOf(chosen);
}

QString AccountFormDialog::currencyLabel(const QString &codeText) const
{
    // The world list comes first, but only on an exact code match. Next is a ledger currency with
    // a name that is not blank, written as code, dash and name, and last the bare code.
    if (const auto world = worldCurrencyByCode(codeText); world && world->code == codeText)
        return world->label();
    for (const LedgerCurrency &c : m_data.currencies)
        if (c.code == codeText && !c.name.trimmed().isEmpty())
            return c.code + QStringLiteral(" — ") + c.name;
    return codeText;
}

QString AccountFormDialog::fieldMessage(const QString &fieldKey) const
{
    const QLabel *label = m_messages.value(fieldKey);
    // isHidden() reflects the label's own state, whereas isVisible() would be false for a set
    // message as long as the dialog itself is not on screen. An unknown key gives an empty string.
    return label && !label->isHidden() ? label->text() : QString();
}

// Checks the fields together and collects the messages by key, so the user sees every problem at
// once instead of one per attempt. True means that nothing was found.
bool AccountFormDialog::validate()
{
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_options.marks;
    QHash<QString, QString> found;
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        found.insert(QStringLiteral("name"), texts.accountsFieldRequired(texts.accountsNameLabel()));
    else if (name.size() > kNameMax)
        found.insert(QStringLiteral("name"), texts.accountsFieldTooLong(texts.accountsNameLabel(), kNameMax));

    const int digits = currencyDigits();
    const auto amount = [&](QLineEdit *f, const QString &key, const QString &label,
                            std::optional<Decimal> stored, bool apr) {
        // With a two-digit currency the balance and the limit get a maximum of 2 places and the
        // APR 4. Resetting the maximum below lifts it altogether for that one field.
        std::optional<int> maxPlaces = apr ? kAprPlaces : digits;
        // An amount stored finer than its currency stays acceptable while unchanged.
        if (!apr && stored && m_options.account)
            if (const auto typed = readAmount(f->text(), marks, digits); typed && *typed == *stored)
                maxPlaces.reset();
        const ValidationResult result = Validate::amount(f->text(), marks,
            {.ambiguityDecimalPlaces = apr ? std::nullopt : std::optional<int>(digits),
                .expression = true,
                .field = key,
                .label = label,
                .maxDecimalPlaces = maxPlaces,
                .required = false});
        if (const auto message = design::AmountValidationMessages::messageIn(result, texts, key))
            found.insert(key, *message);
    };
    const LedgerAccount stored = m_options.account.value_or(LedgerAccount());
    amount(
        m_balance, QStringLiteral("balance"), texts.accountsOpeningBalance(), stored.initialBalance, false);
    amount(m_limit, QStringLiteral("limit"), texts.accountsBalanceLimit(), stored.balanceLimit, false);
    // Passes no stored value, so the exception for unchanged amounts does not apply to the APR.
    amount(m_apr, QStringLiteral("apr"), texts.accountsApr(), std::nullopt, true);

    const QString login = m_login->text().trimmed();
    if (!login.isEmpty() && !isWebAddress(login))
        found.insert(QStringLiteral("login"), texts.accountsLoginUrlInvalid());

    // Walks every registered label, not just those with a finding: a key without one yields an
    // empty text, which hides the message left by an earlier attempt.
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        const QString message = found.value(it.key());
        it.value()->setText(message);
        it.value()->setVisible(!message.isEmpty());
    }
    return found.isEmpty();
}

void AccountFormDialog::setSaving(bool saving)
{
    // Also the lock that save() tests on entry; the buttons merely mirror it.
    m_saving = saving;
    m_confirm->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
}

void AccountFormDialog::fail(const QString &message)
{
    // The line for problems that belong to no single field. An empty message hides it, which is
    // how save() clears the last failure.
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

// Runs in a fixed order: validate, work out calculations, read the values, ask about the currency,
// store, close. Each early exit before the store leaves the form open with its fields as they are.
QCoro::Task<void> AccountFormDialog::save()
{
    if (m_saving)
        co_return;
    auto self = LifeGuard::Ptr<AccountFormDialog>(this, m_life.token());
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_options.marks;
    fail(QString());
    if (!validate())
        co_return;
    const int digits = currencyDigits();
    // Return can trigger the default button while an amount field still has the focus, so a
    // calculation may not have been worked out on leaving. Replacing it here makes the field show
    // the figure that is then read for the draft.
    for (QLineEdit *f : {m_balance, m_limit, m_apr})
        if (isFormula(f->text()))
            if (const auto worked
                = expressionResultText(f->text(), marks, {.decimalPlaces = f == m_apr ? kAprPlaces : digits}))
                f->setText(*worked);
    const QString name = m_name->text().trimmed();
    const std::optional<Decimal> balance = readAmount(m_balance->text(), marks, digits);
    // Reads a blank limit or APR as a default Decimal instead of a failure. Text that is filled in
    // but unreadable stays empty and stops the save below. The balance does not get this leniency.
    const auto optionalAmount = [&](QLineEdit *f, int places) -> std::optional<Decimal> {
        if (f->text().trimmed().isEmpty())
            return Decimal();
        return readAmount(f->text(), marks, places);
    };
    const std::optional<Decimal> limit = optionalAmount(m_limit, digits);
    const std::optional<Decimal> apr = optionalAmount(m_apr, kAprPlaces);
    if (!balance || !limit || !apr) {
        fail(texts.accountsAmountsInvalid());
        co_return;
    }
    if (name.isEmpty()) {
        fail(texts.accountsFieldRequired(texts.accountsNameLabel()));
        co_return;
    }
    // Can still be unset if the default group is being created or its creation failed.
    if (!m_groupId) {
        fail(texts.accountsChooseGroup());
        co_return;
    }
    if (!m_currencyCode || m_currencyCode->isEmpty()) {
        fail(texts.accountsChooseCurrency());
        co_return;
    }
    const bool edit = m_options.account.has_value();
    // A new account always counts as changed, so that the store gets its currency, but the
    // question below is put for edits alone.
    const bool currencyChanged = !edit || m_currencyCode != m_openedCurrencyCode;
    if (edit && currencyChanged) {
        try {
            // Counts the account's amounts with more decimals than the new currency has, for
            // instance cents when moving to a currency without minor units. The number goes into
            // the question's text.
            auto counting = m_lists.countAmountsFinerThan(m_options.account->id, digits);
            const std::int64_t finer = co_await counting;
            if (!self)
                co_return;
            const QString body = texts.accountsCurrencyChangeBody(name, currencyLabel(*m_currencyCode),
                currencyLabel(m_openedCurrencyCode.value_or(QStringLiteral("USD"))), finer, *m_currencyCode);
            bool yes = false;
            // When set, this callback answers in place of the built-in confirmation.
            if (askCurrencyChange) {
                yes = co_await askCurrencyChange(texts.accountsCurrencyChangeTitle(), body);
            } else {
                auto asking = design::confirm(this,
                    {.text = body,
                        .title = texts.accountsCurrencyChangeTitle(),
                        .confirmLabel = texts.accountsChangeCurrency()});
                yes = co_await asking;
            }
            // The question was another wait, so the form may be gone; a "no" keeps it open and
            // stores nothing.
            if (!self || !yes)
                co_return;
        } catch (...) {
            if (self)
                fail(texts.accountsSaveFailed(design::failureSentence(this, std::current_exception())));
            co_return;
        }
    }
    // Set after the question, so declining it needs no reset. From here a repeated call returns at
    // once, and each path that keeps the form open has to switch this off again.
    setSaving(true);
    const QString login = m_login->text().trimmed();
    const QVariant type = m_type->currentData();
    // Stored ids are given for an edit only. A blank login and an unset type become empty values
    // instead of an empty string or a zero code.
    AccountDraft draft {.id = edit ? std::optional<std::int64_t>(m_options.account->id) : std::nullopt,
        .name = name,
        .initialBalance = *balance,
        .groupId = m_groupId,
        .currencyCode = *m_currencyCode,
        .currencyChanged = currencyChanged,
        .storedCurrencyId = edit ? m_options.account->currencyId : std::nullopt,
        .storedBankId = edit ? m_options.account->bankId : std::nullopt,
        .bank = m_bankPick,
        .number = m_number->text().trimmed(),
        .isClosed = m_closed->isChecked(),
        .comment = m_comment->toPlainText().trimmed(),
        .balanceLimit = *limit,
        .apr = *apr,
        .loginUrl = login.isEmpty() ? std::nullopt : std::optional<QString>(login),
        .typeCode = type.isValid() ? std::optional<int>(type.toInt()) : std::nullopt};
    // Declared outside the try block because it is read after it.
    AccountSaveAnswer answer;
    try {
        auto saving = m_lists.saveAccount(draft);
        answer = co_await saving;
    } catch (...) {
        // The failure may arrive after the form has gone, and then there is nothing left to reset
        // or to show it on.
        if (self) {
            setSaving(false);
            fail(texts.accountsSaveFailed(design::failureSentence(this, std::current_exception())));
        }
        co_return;
    }
    if (!self)
        co_return;
    // The answer holds either a refusal or an optional rename. A refusal unlocks the form so the
    // user can correct it: another account has the name, or else the chosen group no longer
    // exists.
    if (const auto *refused = std::get_if<AccountSaveRefusal>(&answer)) {
        setSaving(false);
        fail(*refused == AccountSaveRefusal::nameExists ? texts.accountsFormNameExists(name)
                                                        : texts.accountsGroupGone());
        co_return;
    }
    // Empty when the save has no rename to report; the form then closes without a message.
    const std::optional<AccountRename> rename = std::get<std::optional<AccountRename>>(answer);
    // Found before the dialog closes: it goes with the close.
    design::SnackBarHost *snacks = design::snackBarsOf(this);
    accept();
    if (rename && snacks) {
        // The quote variant gives the old name and the count alone; the other one names the new
        // name too.
        const QString message = rename->heldByQuote
            ? texts.accountsRenameFormulasQuote(rename->count, rename->oldName)
            : texts.accountsRenameFormulas(rename->count, rename->oldName, rename->newName);
        // The undo can be pressed long after the form has closed, so the action holds the lists
        // and a copy of the rename, not the form. The lists must outlive the bar.
        AccountLists *lists = &m_lists;
        design::SnackBar bar {.text = message,
            .showCloseIcon = true,
            .persistent = true,
            .actionLabel = texts.widgetsUndo(),
            .action = [lists, rename] {
                // Parameters again instead of captures, so that both values live in the
                // coroutine's frame while the undo runs.
                [](AccountLists *accounts, AccountRename r) -> QCoro::Task<void> {
                    try {
                        auto undoing = accounts->undoRename(r);
                        (void)co_await undoing;
                    } catch (...) {
                        // Its result is not shown.
                        logSwallowed(lcAccountForm(), "the undo of an account rename failed");
                    }
                }(lists, *rename);
            }};
        snacks->show(bar);
    }
}

} // namespace tl::ui
