/*
 * Shows the shared expenses and the debts that follow from them on two tabs, and opens the dialogs
 * that change them. A change in the store, the number marks or the date format leads to refresh(),
 * which turns the store's contents into keyed rows for two list models. User actions go the other
 * way: a row's key leads back to an expense or a debt, and a dialog or store call takes over.
 * Sharing and redeeming invites depend on services that may be absent and on a signed-in user. The
 * functions at the end register the page and let another screen open the expense sheet for one of
 * its transactions.
 */
#include "tl_ui_splits/splits_page.h"

#include "splits_widgets.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/keyed_rows.h"
#include "tl_design/split_number_marks.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/account_lists.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_state/prefs/formats.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

using namespace splits_widgets;

namespace {

// A new expense's currency: the code asked for, else the document's base currency.
QCoro::Task<QString> newExpenseCurrency(AccountLists &accounts, QString asked)
{
    // A code that was asked for is used as it stands, without reading the accounts. If the
    // document has no base currency either, the result is an empty string. The argument is taken
    // by value so that it lives in the coroutine across the wait.
    if (!asked.isEmpty())
        co_return asked;
    auto reading = accounts.baseCurrencyCode();
    co_return (co_await reading).value_or(QString());
}

// Keeps a group the user just joined in the document: its other members as
// linked people, its expenses with the user's member as "me".
QCoro::Task<void> keepJoinedGroup(
    split::SplitShareService &service, SplitStore &store, QString groupId, QString memberId)
{
    // The ids are passed by value because callers start this and move on; the service and the
    // store are references and must last until it ends.
    const split::SharedSplitGroup group = co_await service.fetchGroup(groupId);
    const split::JoinedGroupRecords records = split::joinedGroupRecords(group, memberId);
    // People are stored before the expenses that mention them, one after another. An exception on
    // the way leaves the records saved so far in the document.
    for (const split::SplitPerson &person : records.people)
        co_await store.savePerson(person);
    for (const split::SplitExpense &expense : records.expenses)
        co_await store.saveExpense(expense);
}

// One line of either list: an expense, a debt, or a currency's heading.
struct ListRow {
    // Identifies the row for the model and for the handlers: an expense's uid, or a text beginning
    // with debt- or heading-. It must be unique within a list.
    QString key = {};
    QString title = {};
    QString subtitle = {};
    QString trailing = {};
    // Headings are lower and show only their title. They can still be selected, so handlers have
    // to cope with a heading's key.
    bool heading = false;
    friend bool operator==(const ListRow &, const ListRow &) = default;
};

// The model behind both lists. It offers the texts for accessibility and tooltips and the key
// under UserRole; the delegate reads the ListRow itself for painting.
class ListRows final : public design::KeyedRows<ListRow, QString> {
public:
    explicit ListRows(QObject *parent)
        : KeyedRows([](const ListRow &row) { return row.key; }, parent)
    {
    }

protected:
    QVariant rowData(const ListRow &row, int role) const override
    {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.title;
        if (role == Qt::AccessibleDescriptionRole || role == Qt::ToolTipRole)
            return QStringList({row.subtitle, row.trailing}).join(QStringLiteral(", "));
        // The key is how a view's index is traced back to its expense or debt, independent of the
        // row's position.
        if (role == Qt::UserRole)
            return row.key;
        return {};
    }
};

// Paints a row in the theme's colours: the title over its subtitle, the
// amount at the end; a heading in the primary colour.
class ListRowDelegate final : public QStyledItemDelegate {
public:
    // Keeps a reference to the rows, so model and delegate must go together; on this page both are
    // children of the same view.
    ListRowDelegate(ListRows &rows, QWidget *view)
        : QStyledItemDelegate(view)
        , m_rows(rows)
        , m_view(view)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row number is checked against the current rows before use, here and in paint(). An
        // index past the end is sized as an ordinary row and not painted.
        const bool heading
            = index.row() < int(m_rows.rows().size()) && m_rows.rows()[std::size_t(index.row())].heading;
        return {option.rect.width(), heading ? 32 : 56};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.row() >= int(m_rows.rows().size()))
            return;
        const ListRow &row = m_rows.rows()[std::size_t(index.row())];
        // Read at each painting, so a changed colour scheme shows without rebuilding the rows.
        const design::ColorScheme scheme = design::schemeOf(m_view);
        p->save();
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawRect(option.rect.adjusted(1, 1, -1, -1));
        }
        QFont strong = option.font;
        strong.setWeight(QFont::DemiBold);
        if (row.heading) {
            p->setFont(strong);
            p->setPen(QColor::fromRgba(scheme.primary));
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, row.title);
            // This early exit needs its own restore, matching the save above; otherwise the
            // heading's font and pen would leak into the next row.
            p->restore();
            return;
        }
        const QFontMetrics fm(option.font);
        // Measured in the bold font, since that is the one the text is painted in. A trailing text
        // 60 pixels wide takes 68 off the title and subtitle, which leaves a gap of 8 before they
        // are shortened.
        const int trailingWidth = QFontMetrics(strong).horizontalAdvance(row.trailing) + 8;
        const QRect text = r.adjusted(0, 8, -trailingWidth, -8);
        p->setFont(option.font);
        p->setPen(QColor::fromRgba(scheme.onSurface));
        p->drawText(QRect(text.left(), text.top(), text.width(), fm.height()),
            Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(row.title, Qt::ElideRight, text.width()));
        p->setPen(QColor::fromRgba(scheme.onSurfaceVariant));
        p->drawText(QRect(text.left(), text.bottom() - fm.height(), text.width(), fm.height()),
            Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(row.subtitle, Qt::ElideRight, text.width()));
        p->setFont(strong);
        p->setPen(QColor::fromRgba(scheme.onSurface));
        p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, row.trailing);
        p->restore();
    }

private:
    ListRows &m_rows;
    QWidget *m_view;
};

// A list that hands Return and Delete on the current row to the page.
class RowList final : public QListView {
public:
    // Callbacks that receive the key of the row concerned. An unset one turns the action off: the
    // debts list sets no remove, so Delete falls through to QListView there.
    std::function<void(const QString &)> activate;
    std::function<void(const QString &)> remove;

    explicit RowList(QWidget *parent)
        : QListView(parent)
    {
        // Headings and ordinary rows differ in height, so the view has to ask the delegate for
        // each row's size.
        setUniformItemSizes(false);
        setFrameShape(QFrame::NoFrame);
        connect(this, &QListView::activated, this, [this](const QModelIndex &index) {
            if (activate)
                activate(index.data(Qt::UserRole).toString());
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Acts on the current row only. The key press ends here once it is handed over, so the
        // view does not treat it as input of its own.
        if (event->key() == Qt::Key_Delete && remove && currentIndex().isValid()) {
            remove(currentIndex().data(Qt::UserRole).toString());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

// The page's widgets and the state behind them. The cells, accounts and store are references owned
// elsewhere and must outlive the page; identity may be null, which counts as nobody signed in.
struct SplitsPage::Parts {
    SplitsPage &page;
    SplitCells &splits;
    AccountLists &accounts;
    IdentityCells *identity;
    SplitStore &store;
    SplitsTexts texts;
    QStackedWidget *body = nullptr; // loading or failure, or the tabs
    QLabel *status = nullptr;
    QTabBar *tabs = nullptr;
    QStackedWidget *tabBodies = nullptr;
    QStackedWidget *splitsBody = nullptr; // empty state or list
    ListRows *expenseRows = nullptr;
    RowList *expenseList = nullptr;
    QStackedWidget *balancesBody = nullptr; // message or list
    QLabel *balancesMessage = nullptr;
    ListRows *debtRows = nullptr;
    RowList *debtList = nullptr;
    QPushButton *settle = nullptr;
    QPushButton *share = nullptr;
    QPushButton *redeem = nullptr;
    // True from the moment a pending invite is looked up until its dialog is finished, so that
    // several triggers close together lead to one question.
    bool askingPending = false;
    // Leads to the place where one signs in. It may be empty, in which case requireSignedIn()
    // shows a plain message without a button.
    std::function<void()> signIn;
    // Rebuilt by showBalances() together with the rows. Heading keys are not in it, and that is
    // how the Settle button and openSettle() tell a debt from a heading.
    QHash<QString, std::pair<QString, split::Transfer>> debts; // row key -> currency, debt

    Parts(SplitsPage &p, SplitCells &s, AccountLists &a, IdentityCells *i)
        : page(p)
        , splits(s)
        , accounts(a)
        , identity(i)
        , store(s.store())
        , texts(l10n(&p))
    {
    }

    [[nodiscard]] QString name(const QString &id) const { return memberName(store, id, texts); }

    void layOut();
    void refresh();
    void showExpenses(const NumberMarks &marks);
    void showBalances(const NumberMarks &marks);
    // Returns as soon as the sheet is shown. The sheet saves through the store by itself, so
    // nothing is read back here, and it deletes itself when closed.
    void openSheet(SplitSheet::Start start)
    {
        auto *sheet = new SplitSheet(store, std::move(start), &page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    }
    QCoro::Task<void> openNewSheet(LifeGuard::Token alive)
    {
        auto reading = newExpenseCurrency(accounts, {});
        QString currency = co_await std::move(reading);
        // The page may have been closed while the base currency was read, so the token is tested
        // before a sheet is given this page as its parent.
        if (alive)
            openSheet({.currency = std::move(currency)});
    }
    void openSettle(const QString &key)
    {
        // Activating a heading arrives here as well; its key has no debt, so nothing opens.
        const auto found = debts.constFind(key);
        if (found == debts.constEnd())
            return;
        auto *sheet = new SettleUpSheet(store, found->first, found->second, &page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    }
    [[nodiscard]] bool signedIn() const { return identity && identity->currentUserUid().value().has_value(); }
    // Shows why not when no one is signed in.
    bool requireSignedIn()
    {
        if (signedIn())
            return true;
        design::SnackBarHost *snacks = design::snackBarsOf(&page);
        // The offer to sign in needs both an action and a place to show it. If either is missing,
        // the same sentence appears as an ordinary failure.
        if (signIn && snacks)
            snacks->show({.text = texts.splitsSignInToShare(),
                .showCloseIcon = true,
                .persistent = true,
                .actionLabel = texts.splitsSignIn(),
                .action = signIn});
        else
            design::showFailure(&page, texts.splitsSignInToShare());
        return false;
    }
    // Sets both buttons from the present services and selection. It does not look at the sign-in:
    // the buttons stay usable, and requireSignedIn() explains on the click what is needed.
    void updateSharing()
    {
        // Index 1 is the list and 0 the empty state, so a row that is still current behind the
        // empty state does not count as chosen.
        const bool chosen = expenseList->currentIndex().isValid() && splitsBody->currentIndex() == 1;
        share->setEnabled(splits.shareService().value() && chosen);
        redeem->setEnabled(splits.claimService().value() != nullptr);
    }
    void openShare()
    {
        split::SplitShareService *service = splits.shareService().value();
        const auto expense = store.expense(expenseList->currentIndex().data(Qt::UserRole).toString());
        // The expense is looked up again by uid, since it may have gone since the row was drawn.
        // The sign-in check stands last so that its message appears only when there is something
        // to share.
        if (!service || !expense || !requireSignedIn())
            return;
        auto *sheet = new AtelioSplitShareSheet({.service = *service,
                                                    .store = store,
                                                    .expense = *expense,
                                                    .splitName = splits.splitName().value()},
            &page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    }
    // The outcome of a redeem that got an answer, as the user reads it.
    void tellOutcome(const split::AtelioSplitClaimOutcome &outcome)
    {
        const AppLocalizations &words = l10n(&page);
        // Relies on an outcome that is not linked carrying its problem, which is rendered as the
        // message.
        if (!outcome.linked()) {
            design::showFailure(&page, words.render(split::messageOf(*outcome.problem)));
            return;
        }
        if (design::SnackBarHost *snacks = design::snackBarsOf(&page))
            snacks->show(design::SnackBar::notice(
                words.splitsClaimLinked(outcome.groupName.value_or(texts.splitsSharedSplit()))));
        // The group is copied into the document only if the sharing service is there to fetch it
        // and the answer names the user's member. An outcome with a member id is expected to have
        // a group id too. The success notice is shown before this copy has finished.
        if (split::SplitShareService *service = splits.shareService().value(); service && outcome.memberId)
            design::run(&page, keepJoinedGroup(*service, store, *outcome.groupId, *outcome.memberId));
    }
    // Opens the invite dialog, either for an invite already waiting (pending) or for one the user
    // wants to enter. The difference matters on closing: only a waiting invite is dropped when the
    // user declines.
    void openRedeem(bool pending)
    {
        split::SplitClaimService *claims = splits.claimService().value();
        if (!claims)
            return;
        auto *dialog = new RedeemInviteDialog(
            {.claims = *claims, .splitName = splits.splitName().value(), .pending = pending}, &page);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Runs for acceptance and refusal alike. The flag is cleared first, so a later trigger can
        // ask again. The claim service captured is the one the dialog was opened with, so a
        // refusal drops the invite where it was found.
        QObject::connect(dialog, &QDialog::finished, &page, [this, dialog, claims, pending](int result) {
            askingPending = false;
            if (result == QDialog::Accepted && dialog->outcome())
                tellOutcome(*dialog->outcome());
            else if (pending)
                design::run(&page, claims->dropPending()); // the user said no
        });
        dialog->open();
    }
    // A link left an invite pending: once someone is signed in, ask them.
    QCoro::Task<void> askAboutPending(LifeGuard::Token alive)
    {
        split::SplitClaimService *claims = splits.claimService().value();
        if (!claims || !signedIn() || askingPending)
            co_return;
        // Set before the wait, so another trigger arriving while the token is being read returns
        // at the check above.
        askingPending = true;
        const std::optional<QString> token = co_await claims->pendingToken();
        // With the page gone the flag is gone too, so this exit must not reset it.
        if (!alive)
            co_return;
        // Service and sign-in may have changed during the wait, so both are tested again. Every
        // exit after this one that opens no dialog would also have to clear the flag.
        if (!token || splits.claimService().value() != claims || !signedIn()) {
            askingPending = false;
            co_return;
        }
        // The flag stays set here; the dialog's finished handler clears it.
        openRedeem(true);
    }
    QCoro::Task<void> deleteExpense(QString uid, LifeGuard::Token alive)
    {
        auto asked = design::confirm(&page,
            {.text = texts.splitsDeleteDetail(),
                .title = texts.splitsDeleteQuestion(),
                .confirmLabel = texts.splitsDelete(),
                .dangerous = true});
        // The answer is awaited first and the token tested after it, because the page can be
        // closed while the question is open. The rows are not touched here; they are renewed by
        // refresh().
        if (!co_await std::move(asked) || !alive)
            co_return;
        auto task = store.deleteExpense(uid);
        co_await std::move(task);
    }
};

// Creates the widgets once, without data. The order in which pages enter the stacked widgets
// matters, since the refresh functions choose them by index.
void SplitsPage::Parts::layOut()
{
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);
    auto *top = new QHBoxLayout();
    auto *title = new QLabel(texts.splitsTitle(), &page);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    top->addWidget(title, 1);
    // Sharing and invites need a cloud: without one they are shown, not offered.
    share = new QPushButton(texts.splitsShare(), &page);
    share->setObjectName(QStringLiteral("share-split"));
    share->setEnabled(false);
    QObject::connect(share, &QPushButton::clicked, &page, [this] { openShare(); });
    redeem = new QPushButton(texts.splitsRedeemInvite(), &page);
    redeem->setObjectName(QStringLiteral("redeem-invite"));
    redeem->setProperty("buttonStyle", QStringLiteral("text"));
    redeem->setEnabled(false);
    QObject::connect(redeem, &QPushButton::clicked, &page, [this] {
        // Here the user asked to enter an invite, so a missing sign-in is explained. The automatic
        // question in askAboutPending() stays silent in that case.
        if (requireSignedIn())
            openRedeem(false);
    });
    top->addWidget(share);
    top->addWidget(redeem);
    column->addLayout(top);

    body = new QStackedWidget(&page);
    status = new QLabel(&page);
    status->setObjectName(QStringLiteral("splits-status"));
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    // Added first, so the status has index 0 and the tabs get index 1, which refresh() uses.
    body->addWidget(status);
    auto *tabbed = new QWidget(&page);
    auto *tabColumn = new QVBoxLayout(tabbed);
    tabColumn->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabBar(tabbed);
    tabs->setObjectName(QStringLiteral("splits-tabs"));
    tabs->addTab(texts.splitsTabSplits());
    tabs->addTab(texts.splitsTabBalances());
    tabColumn->addWidget(tabs);
    tabBodies = new QStackedWidget(tabbed);
    tabColumn->addWidget(tabBodies, 1);
    // Tab number and page number are taken to be the same, so the bodies must be added in the
    // order of the tabs: splits, then balances.
    QObject::connect(tabs, &QTabBar::currentChanged, tabBodies, &QStackedWidget::setCurrentIndex);
    body->addWidget(tabbed);
    column->addWidget(body, 1);

    // The Splits tab.
    auto *splitsTab = new QWidget(tabBodies);
    auto *splitsColumn = new QVBoxLayout(splitsTab);
    splitsColumn->setContentsMargins(0, 8, 0, 0);
    auto *newSplit = new QPushButton(texts.splitsNewSplit(), splitsTab);
    newSplit->setObjectName(QStringLiteral("new-split"));
    newSplit->setProperty("buttonStyle", QStringLiteral("filled"));
    newSplit->setIcon(
        design::icon(design::IconName::split, QColor::fromRgba(design::schemeOf(&page).onPrimary)));
    QObject::connect(newSplit, &QPushButton::clicked, &page,
        [this] { design::run(&page, openNewSheet(page.m_life.token())); });
    auto *actions = new QHBoxLayout();
    actions->addWidget(newSplit);
    actions->addStretch(1);
    splitsColumn->addLayout(actions);
    splitsBody = new QStackedWidget(splitsTab);
    auto *empty = new QWidget(splitsBody);
    empty->setObjectName(QStringLiteral("splits-empty"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto *emptyIcon = new QLabel(empty);
    emptyIcon->setPixmap(
        design::icon(design::IconName::split, QColor::fromRgba(design::schemeOf(&page).outline))
            .pixmap(48, 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    auto *emptyTitle = new QLabel(texts.splitsEmptyTitle(), empty);
    emptyTitle->setProperty("textStyle", QStringLiteral("titleMedium"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto *emptyBody = design::mutedNote(texts.splitsEmptyBody(), empty);
    emptyBody->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyBody);
    emptyColumn->addStretch(2);
    // The empty state is index 0 and the list index 1; showExpenses() and updateSharing() depend
    // on this.
    splitsBody->addWidget(empty);
    expenseList = new RowList(splitsBody);
    expenseList->setObjectName(QStringLiteral("splits-list"));
    expenseRows = new ListRows(expenseList);
    expenseList->setModel(expenseRows);
    expenseList->setItemDelegate(new ListRowDelegate(*expenseRows, expenseList));
    expenseList->activate = [this](const QString &uid) {
        // Fetches the current expense by uid and opens nothing if it no longer exists.
        if (auto e = store.expense(uid))
            openSheet({.editing = *e});
    };
    expenseList->remove
        = [this](const QString &uid) { design::run(&page, deleteExpense(uid, page.m_life.token())); };
    splitsBody->addWidget(expenseList);
    // The selection model is created by setModel(), so this connection has to come after it.
    // Giving the list another model later would leave the connection on the old one. The debts
    // list below follows the same order.
    QObject::connect(expenseList->selectionModel(), &QItemSelectionModel::currentChanged, &page,
        [this] { updateSharing(); });
    splitsColumn->addWidget(splitsBody, 1);
    tabBodies->addWidget(splitsTab);

    // The Balances tab.
    auto *balancesTab = new QWidget(tabBodies);
    auto *balancesColumn = new QVBoxLayout(balancesTab);
    balancesColumn->setContentsMargins(0, 8, 0, 0);
    balancesBody = new QStackedWidget(balancesTab);
    balancesMessage = new QLabel(balancesBody);
    balancesMessage->setObjectName(QStringLiteral("balances-message"));
    balancesMessage->setAlignment(Qt::AlignCenter);
    balancesMessage->setWordWrap(true);
    // Index 0 is the message, for settled balances and for failures; index 1 is the list with its
    // Settle button.
    balancesBody->addWidget(balancesMessage);
    auto *listBox = new QWidget(balancesBody);
    auto *listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 0, 0, 0);
    debtList = new RowList(listBox);
    debtList->setObjectName(QStringLiteral("balances-list"));
    debtRows = new ListRows(debtList);
    debtList->setModel(debtRows);
    debtList->setItemDelegate(new ListRowDelegate(*debtRows, debtList));
    debtList->activate = [this](const QString &key) { openSettle(key); };
    listColumn->addWidget(debtList, 1);
    settle = new QPushButton(texts.splitsSettle(), listBox);
    settle->setObjectName(QStringLiteral("settle"));
    settle->setEnabled(false);
    QObject::connect(settle, &QPushButton::clicked, &page, [this] {
        if (debtList->currentIndex().isValid())
            openSettle(debtList->currentIndex().data(Qt::UserRole).toString());
    });
    QObject::connect(debtList->selectionModel(), &QItemSelectionModel::currentChanged, &page,
        [this](const QModelIndex &current) {
            // A heading, or no row at all, yields a key that is not among the debts, which
            // disables the button.
            settle->setEnabled(debts.contains(current.data(Qt::UserRole).toString()));
        });
    auto *settleRow = new QHBoxLayout();
    settleRow->addStretch(1);
    settleRow->addWidget(settle);
    listColumn->addLayout(settleRow);
    balancesBody->addWidget(listBox);
    balancesColumn->addWidget(balancesBody, 1);
    tabBodies->addWidget(balancesTab);
}

void SplitsPage::Parts::refresh()
{
    // Only a ready store fills the lists. While loading or after a failure the status covers the
    // tabs, and the rows behind it stay as they were.
    switch (store.status()) {
    case SplitStore::Status::loading:
        status->clear();
        body->setCurrentWidget(status);
        return;
    case SplitStore::Status::failed:
        status->setText(l10n(&page).splitsLoadFailed(design::failureSentence(&page, store.failure())));
        body->setCurrentWidget(status);
        return;
    case SplitStore::Status::ready:
        break;
    }
    body->setCurrentIndex(1);
    // Read anew on each refresh, because the marks can change while the page is open; the expense
    // sheet, by contrast, keeps those it started with.
    const NumberMarks marks = marksAt(&page);
    showExpenses(marks);
    showBalances(marks);
}

void SplitsPage::Parts::showExpenses(const NumberMarks &marks)
{
    const QList<split::SplitExpense> expenses = store.expenses();
    const AtelioDateFormat dates = splits.atelioDateFormat().value();
    std::vector<ListRow> rows;
    for (const split::SplitExpense &e : expenses) {
        QStringList parts;
        // Converted to local time before the date is taken, so the day is the user's own: 23:30
        // UTC falls on the next day at UTC+1. An expense without a time shows no date.
        if (e.occurredAt)
            parts.append(dates.named(e.occurredAt->toLocalTime().date()));
        // Me is left out, as the line says with whom the bill is shared. With me, Ann and Ben it
        // names Ann and Ben; with me alone this part is missing and the date stands by itself.
        QStringList others;
        for (const QString &id : e.participantIds)
            if (id != split::kMe)
                others.append(name(id));
        if (!others.isEmpty())
            parts.append(texts.splitsWith(others.join(QStringLiteral(", "))));
        rows.push_back({.key = e.uid,
            .title = e.description.value_or(texts.splitsDefaultName()),
            .subtitle = parts.join(QStringLiteral(" · ")),
            .trailing = split::formatSplitAmount(e.total, e.currency, marks, e.minorUnitDigits)});
    }
    expenseRows->setRows(std::move(rows));
    // Has to precede updateSharing(), which asks this stack whether the list is showing.
    splitsBody->setCurrentIndex(expenses.isEmpty() ? 0 : 1);
    updateSharing();
}

void SplitsPage::Parts::showBalances(const NumberMarks &marks)
{
    // Cleared before the balances are computed, so after a failure no debt from an earlier state
    // can be opened.
    debts.clear();
    split::MemberMap<QList<split::Transfer>> pairs;
    try {
        pairs = store.balances();
    } catch (...) {
        // One expense that cannot be allocated leaves the rest of the page usable.
        balancesMessage->setText(
            texts.splitsBalancesFailed(design::failureSentence(&page, std::current_exception())));
        balancesBody->setCurrentIndex(0);
        return;
    }
    QStringList currencies;
    // A currency whose debts have all been settled may still have an entry with an empty list.
    // Such currencies are skipped, so they neither get a heading nor hide the message that all is
    // settled.
    for (const auto &[currency, list] : pairs)
        if (!list.isEmpty())
            currencies.append(currency);
    std::sort(currencies.begin(), currencies.end());
    if (currencies.isEmpty()) {
        debtRows->setRows({});
        balancesMessage->setText(texts.splitsAllSettled());
        balancesBody->setCurrentIndex(0);
        settle->setEnabled(false);
        return;
    }
    const QList<split::SplitExpense> expenses = store.expenses();
    std::vector<ListRow> rows;
    for (const QString &currency : currencies) {
        // Headings help only where currencies have to be told apart: with EUR and USD there are
        // two, with EUR alone there is none.
        if (currencies.size() > 1)
            rows.push_back(
                {.key = QStringLiteral("heading-") + currency, .title = currency, .heading = true});
        // Taken from the expenses in this currency, since a transfer is displayed here without
        // digits of its own.
        const int digits = split::minorUnitDigitsFor(expenses, currency);
        // The currency was collected from this same map, so the lookup finds its entry.
        for (const split::Transfer &t : *pairs.find(currency)) {
            // Both members and the currency are needed, because the same two people can owe each
            // other in EUR and USD at once. From a to b in EUR the key is debt-a-b-EUR, which
            // stays the same when only the amount changes.
            const QString key = QStringLiteral("debt-%1-%2-%3").arg(t.from, t.to, currency);
            const QString title = t.to == split::kMe ? texts.splitsOwesYou(name(t.from))
                : t.from == split::kMe               ? texts.splitsYouOwe(name(t.to))
                                                     : texts.splitsOwes(name(t.from), name(t.to));
            rows.push_back({.key = key,
                .title = title,
                .subtitle = split::formatSplitAmount(t.amount, currency, marks, digits),
                .trailing = texts.splitsSettle()});
            debts.insert(key, {currency, t});
        }
    }
    // The debts are complete before the rows change. Setting rows may move the current row, and
    // the handler that follows looks its key up in the debts.
    debtRows->setRows(std::move(rows));
    balancesBody->setCurrentIndex(1);
    // Checked again explicitly, since a row can stay current while its debt is replaced, and then
    // no change of the current row is reported. Without a current row the key is empty and the
    // button is off.
    settle->setEnabled(debts.contains(debtList->currentIndex().data(Qt::UserRole).toString()));
}

SplitsPage::SplitsPage(SplitCells &splits, AccountLists &accounts, IdentityCells *identity, QWidget *parent)
    : QWidget(parent)
    , m_parts(std::make_unique<Parts>(*this, splits, accounts, identity))
{
    setObjectName(QStringLiteral("splits-page"));
    // The widgets must exist before the connections and bindings below, whose handlers use them.
    m_parts->layOut();
    connect(&m_parts->store, &SplitStore::changed, this, [this] { m_parts->refresh(); });
    // The marks are looked up from the parent and may be absent; the page then simply has no such
    // signal to follow.
    if (const design::SplitNumberMarks *marks = design::splitNumberMarks(parent))
        connect(marks, &design::SplitNumberMarks::changed, this, [this] { m_parts->refresh(); });
    design::bind(this, splits.atelioDateFormat(), [this](const AtelioDateFormat &) { m_parts->refresh(); });
    design::bind(
        this, splits.shareService(), [this](split::SplitShareService *) { m_parts->updateSharing(); });
    // Three things can make a waiting invite ready to ask about: a claim service appears, the
    // capture epoch changes, or the signed-in user changes. Each starts the same check, which
    // returns early if a condition is not met or a question is already under way.
    auto pending = [this] { design::run(this, m_parts->askAboutPending(m_life.token())); };
    design::bind(this, splits.claimService(), [this, pending](split::SplitClaimService *) {
        m_parts->updateSharing();
        pending();
    });
    design::bind(this, splits.captureEpoch(), [pending](int) { pending(); });
    if (identity)
        design::bind(
            this, identity->currentUserUid(), [pending](const std::optional<QString> &) { pending(); });
}

SplitsPage::~SplitsPage() = default;

// May be set after construction, since the action is read at the moment a sign-in is asked for.
void SplitsPage::setSignInAction(std::function<void()> signIn)
{
    m_parts->signIn = std::move(signIn);
}

Destination splitsDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::splits);
    // Called to create a page under the given parent. The context is captured by copy, while the
    // state behind it is used by reference and has to outlive the page.
    d.page = [context](QWidget *parent) -> QWidget * {
        AppState &state = context.state();
        auto *page = new SplitsPage(state.splits(), state.lists().accountLists(), &state.identity(), parent);
        // The account tab of the settings, where one signs in.
        page->setSignInAction([context, &state] {
            // The tab is chosen before the move, so the settings have the request at hand when
            // they open.
            state.navigation().settingsJumpToTab().set(SettingsTab::account);
            context.door.goTo(DestinationId::settings);
        });
        return page;
    };
    d.screenshots = {{.tool = QStringLiteral("tl_splits_screenshots"), .folder = QStringLiteral("splits")}};
    return d;
}

AreaModule splitsModule(const AreaContext &context)
{
    AreaModule module {.destinations = {splitsDestination(context)}};
    // The register's "Split bill": the sheet over the transaction, its uid made here.
    module.dialogs[DialogId::splitBill]
        = [context](QWidget *over, DialogRequest request) -> QCoro::Task<DialogOutcome> {
        const auto bill = std::get<SplitBill>(request);
        const QString what = bill.description.trimmed();
        // The widget underneath can be deleted while the currency is read. This code belongs to no
        // page with a life token, so a QPointer tells whether the parent still exists.
        const QPointer<QWidget> alive(over);
        AppState &state = context.state();
        auto reading = newExpenseCurrency(state.lists().accountLists(), bill.currency);
        QString currency = co_await std::move(reading);
        if (!alive)
            co_return DialogOutcome {};
        auto *sheet = new SplitSheet(state.splits().store(),
            {.currency = std::move(currency),
                .total = bill.total.abs(),
                .description = what.isEmpty() ? std::nullopt : std::optional(what)},
            over);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        // Finishes once the sheet is open, without waiting for the user. The default outcome
        // therefore says nothing about whether the bill was saved; the sheet hands it to the store
        // itself.
        co_return DialogOutcome {};
    };
    return module;
}

} // namespace tl::ui
