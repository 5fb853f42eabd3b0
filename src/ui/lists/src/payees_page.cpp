/*
 * Shows a portfolio's payees in a managed list with a toolbar, and opens the dialogs that edit,
 * merge, tidy and delete them. Bound cells drive the page: a new active portfolio binds a new
 * listing, showListing() stores it in m_listing, and refreshEntities() hands the rows to the list.
 * User actions run the other way, as coroutines that write through m_lists without changing the
 * stored listing themselves. Row callbacks carry only an id and look the payee up in m_listing
 * when they are called. The two small dialogs at the top only collect input for such writes.
 */
#include "tl_ui_lists/payees_page.h"

#include "list_parts.h"

#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/dialog_end.h"
#include "tl_design/entity_list.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/list_actions.h"
#include "tl_design/merge_dialog.h"
#include "tl_design/trash_dialog.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/lists/list_page_cells.h"
#include "tl_ui_lists/payee_tidy_dialog.h"

#include <QCompleter>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

// The page width in pixels from which placeToolbar() puts the buttons in one row.
constexpr int kOneRowToolbar = 1180;

const QString kJoin = QStringLiteral("  ·  ");

// Makes a text box with a fixed height for a number of lines: with a line spacing of 18, two lines
// give 18 * 2 + 14 = 50 pixels. Tab moves on to the next field instead of typing a tab, which
// keeps the form usable from the keyboard.
QPlainTextEdit *linesField(int lines, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setTabChangesFocus(true);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + 14);
    return field;
}

} // namespace

// ---- the default category ----------------------------------------------------------------

DefaultCategoryDialog::DefaultCategoryDialog(const QString &payeeName, const QStringList &categoryNames,
    const std::optional<QString> &current, QWidget *parent)
    : QDialog(parent)
{
    // The dialog writes nothing itself. It leaves its result in m_answer, which stays without a
    // value when the user cancels, holds an empty text after Clear, and otherwise holds the
    // trimmed text of the field.
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.payeesDefaultCategoryTitle(payeeName));
    setMinimumWidth(380);
    auto *column = new QVBoxLayout(this);
    auto *caption = new QLabel(texts.payeesCategoryLabel(), this);
    column->addWidget(caption);
    m_field = new QLineEdit(current.value_or(QString()), this);
    m_field->setObjectName(QStringLiteral("default-category-field"));
    caption->setBuddy(m_field);
    // The completer only offers names and does not restrict the field, so a text that matches no
    // category can be saved as well. Matching looks inside the names and ignores case: "oo" finds
    // "Food".
    auto *completer = new QCompleter(categoryNames, m_field);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    m_field->setCompleter(completer);
    column->addWidget(m_field);
    column->addWidget(list_parts::mutedLabel(texts.payeesCategoryHelp(), this));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    // Clear is offered only when there is a category to take away.
    if (current) {
        m_clear = buttons->addButton(texts.payeesClear(), QDialogButtonBox::ResetRole);
        m_clear->setObjectName(QStringLiteral("clearButton"));
        connect(m_clear, &QPushButton::clicked, this, [this] {
            // An empty text is still an answer, unlike none at all: the page writes the former and
            // stops at the latter. Saving a field that is empty or holds only spaces gives the
            // same answer.
            m_answer = QString();
            accept();
        });
    }
    QPushButton *save = buttons->addButton(texts.widgetsSave(), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this] {
        m_answer = m_field->text().trimmed();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    m_field->setFocus();
}

// ---- the details -------------------------------------------------------------------------------

PayeeDetailsDialog::PayeeDetailsDialog(EntityLists &lists, PayeeItem payee, QWidget *parent)
    : ListDialog(parent)
    , m_lists(lists)
    , m_payee(std::move(payee))
{
    // Lays out one field for each detail, filled from the payee's present values. save() later
    // reads them back by position, so the order of the calls below matters.
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.payeesDetailsTitle(m_payee.name));
    auto *outer = new QVBoxLayout(this);
    auto *body = new QWidget();
    body->setMinimumWidth(420);
    auto *form = new QVBoxLayout(body);
    // Puts a caption above its field and adds the pair to a column or a row. The stretch of 1 lets
    // fields that share a row, such as state and zip, divide the width evenly.
    const auto labelled = [&](const QString &label, QWidget *field, QLayout *into) {
        auto *box = new QVBoxLayout();
        auto *caption = new QLabel(label, body);
        caption->setBuddy(field);
        box->addWidget(caption);
        box->addWidget(field);
        if (auto *row = qobject_cast<QBoxLayout *>(into))
            row->addLayout(box, 1);
    };
    const PayeeDetailsText &d = m_payee.details;
    m_street = linesField(2, body);
    m_street->setObjectName(QStringLiteral("payee-street"));
    m_street->setPlainText(d.street);
    labelled(texts.payeesDetailsStreet(), m_street, form);
    // Each call appends to m_fields, which makes the order of the calls the index that save()
    // uses: city is 0 and website is 8. A field put in between shifts all those after it.
    const auto line = [&](const QString &text) {
        auto *field = new QLineEdit(text, body);
        m_fields.push_back(field);
        return field;
    };
    labelled(texts.payeesDetailsCity(), line(d.city), form);
    auto *pair = new QHBoxLayout();
    pair->setSpacing(12);
    labelled(texts.payeesDetailsState(), line(d.state), pair);
    labelled(texts.payeesDetailsZip(), line(d.zip), pair);
    form->addLayout(pair);
    labelled(texts.payeesDetailsCountry(), line(d.country), form);
    labelled(texts.payeesDetailsHomePhone(), line(d.homePhone), form);
    labelled(texts.payeesDetailsWorkPhone(), line(d.workPhone), form);
    labelled(texts.payeesDetailsMobilePhone(), line(d.mobilePhone), form);
    labelled(texts.payeesDetailsEmail(), line(d.email), form);
    labelled(texts.payeesDetailsWebsite(), line(d.website), form);
    m_notes = linesField(4, body);
    m_notes->setObjectName(QStringLiteral("payee-notes"));
    m_notes->setPlainText(d.notes);
    labelled(texts.payeesDetailsNotes(), m_notes, form);
    outer->addWidget(new design::ScrollableReveal(body, this), 1);
    addFooter(outer, texts.widgetsSave());
    fitTo(parent, {460, 560});
    m_street->setFocus();
}

PayeeDetailsDialog::~PayeeDetailsDialog() = default;

// Sends the full set of details and not only the changed ones, with the texts exactly as typed.
QCoro::Task<void> PayeeDetailsDialog::save()
{
    // The indexes repeat the order in which the constructor called line(); the two multi-line
    // boxes have members of their own and are not counted.
    const PayeeDetailsText details {.street = m_street->toPlainText(),
        .city = m_fields[0]->text(),
        .state = m_fields[1]->text(),
        .zip = m_fields[2]->text(),
        .country = m_fields[3]->text(),
        .homePhone = m_fields[4]->text(),
        .workPhone = m_fields[5]->text(),
        .mobilePhone = m_fields[6]->text(),
        .email = m_fields[7]->text(),
        .website = m_fields[8]->text(),
        .notes = m_notes->toPlainText()};
    // The details are copied into the function, so it does not depend on the local variable above.
    auto saving = write([this, details] { return m_lists.savePayeeDetails(m_payee.id, details); });
    co_await saving;
}

// ---- the page ------------------------------------------------------------------------------------

PayeesPage::PayeesPage(Options options, QWidget *parent)
    : ListPage(std::move(options), parent)
{
    // The buttons are made once here and live as long as the page, while the list and its toolbar
    // may be replaced by refreshEntities(), which moves the buttons across.
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_listHost = new QWidget(this);
    auto *hostLayout = new QVBoxLayout(m_listHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // The managed list shows its own empty state.
    column->addWidget(buildBody(nullptr, m_listHost), 1);

    m_showInactive = new QPushButton(texts.payeesShowInactive());
    m_showInactive->setObjectName(QStringLiteral("payees-show-inactive"));
    m_showInactive->setCheckable(true);
    m_showInactive->setProperty("pill", true);
    m_merge = list_parts::headerButton(texts.widgetsMerge(), design::IconName::split, this);
    m_merge->setObjectName(QStringLiteral("merge-payees-button"));
    m_deleteUnused = list_parts::headerButton(texts.payeesDeleteUnused(), design::IconName::cleaning, this);
    m_deleteUnused->setObjectName(QStringLiteral("delete-unused-payees-button"));
    m_tidy = list_parts::headerButton(texts.payeesTidyButton(), design::IconName::wand, this);
    m_tidy->setObjectName(QStringLiteral("tidy-payees-button"));
    m_trash = list_parts::headerButton(texts.widgetsViewTrash(), design::IconName::trash, this);
    m_trash->setObjectName(QStringLiteral("payees-trash"));
    m_actions = buildListActions(texts.payeesExport(), texts.payeesPrint());

    // The list follows the setting once it is written.
    connect(m_showInactive, &QPushButton::clicked, this,
        [this](bool on) { design::run(this, m_lists.setShowInactive(on)); });
    // As with the handlers below, the task is dropped and the coroutine runs on by itself.
    connect(m_merge, &QPushButton::clicked, this, [this] { merge(); });
    connect(m_deleteUnused, &QPushButton::clicked, this, [this] { deleteUnused(); });
    connect(m_trash, &QPushButton::clicked, this, [this] { showTrash(); });
    connect(m_tidy, &QPushButton::clicked, this, [this] { tidy(); });

    // The bindings come after the buttons because their callbacks can lead to refreshEntities(),
    // which places those buttons. While the setting has no value yet, the button keeps its state.
    // Setting it from here cannot write the setting back, as setChecked() does not emit clicked.
    design::bind(this, m_lists.showInactive(), [this](std::optional<bool> on) {
        if (on)
            m_showInactive->setChecked(*on);
    });
    // A change of the active portfolio binds the body to that portfolio's listing, with the
    // callbacks for a loaded listing and for a failure.
    design::bind(this, m_options.lists.lists().activePortfolio(), [this](std::int64_t portfolio) {
        bindBody(
            m_lists.payees(portfolio), [this](const PayeeListing &listing) { showListing(listing); },
            [this](const QString &sentence) { return l10n(this).payeesLoadFailed(sentence); });
    });
    // The names of the portfolios and whether there are several of them affect the list's texts,
    // so a change here has to go through refreshEntities() even when the payees are the same.
    design::bind(this, m_options.lists.lists().portfolioChoices(),
        [this](const QList<PortfolioChoice> &) { refreshEntities(); });
}

PayeesPage::~PayeesPage() = default;

void PayeesPage::showListing(const PayeeListing &listing)
{
    // Stored first, because the lookups and refreshEntities() read the member and not the
    // argument.
    m_listing = listing;
    // The selection keeps only payees still shown.
    std::set<std::int64_t> kept;
    // If 3 and 7 were selected and 7 is no longer in the listing, only 3 remains. Otherwise a
    // hidden payee would stay selected and turn up again with a later listing.
    for (const PayeeItem &p : m_listing.payees)
        if (m_selected.contains(p.id))
            kept.insert(p.id);
    m_selected = kept;
    refreshEntities();
    showLoaded(false);
}

// Returns a copy, so the caller can hold on to it while the listing is replaced. It is empty when
// the id has left the listing since the row was drawn.
std::optional<PayeeItem> PayeesPage::payee(std::int64_t id) const
{
    for (const PayeeItem &p : m_listing.payees)
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Empty in two cases: the payee has no default category, or its id is not among the categories of
// the listing.
std::optional<QString> PayeesPage::defaultCategoryName(const PayeeItem &payee) const
{
    if (!payee.defaultCategoryId)
        return std::nullopt;
    for (const auto &[id, name] : m_listing.categories)
        if (id == *payee.defaultCategoryId)
            return name;
    return std::nullopt;
}

// Joins up to two parts: the inactive state, worded differently when no transaction uses the
// payee, and the default category. An active payee without a category gets no subtitle at all,
// rather than an empty one.
std::optional<QString> PayeesPage::subtitleOf(const PayeeItem &payee) const
{
    const AppLocalizations &texts = l10n(this);
    QStringList parts;
    if (!payee.active)
        parts << (payee.usedByTransactions ? texts.payeesInactive() : texts.payeesInactiveUnused());
    if (const auto category = defaultCategoryName(payee))
        parts << texts.payeesDefaultCategoryLine(*category);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(kJoin);
}

// Brings the list up to date with m_listing, the selection and the portfolios. The list widget is
// built on the first call and again only when its portfolio texts change; on other calls it just
// receives new rows.
void PayeesPage::refreshEntities()
{
    const AppLocalizations &texts = l10n(this);
    const QList<PortfolioChoice> portfolios = m_options.lists.lists().portfolioChoices().value();
    const std::int64_t active = m_options.lists.lists().activePortfolio().value();
    // The name falls back in steps: a general text when there are no portfolios, the first
    // portfolio's name when the active id is not among them, and otherwise the name that matches.
    QString activeName = portfolios.isEmpty() ? texts.payeesThisPortfolio() : portfolios.front().name;
    for (const PortfolioChoice &p : portfolios)
        if (p.id == active)
            activeName = p.name;
    const bool several = portfolios.size() > 1;
    // The list's options hold the portfolio texts: a change of them builds it again.
    if (!m_list || m_activeName != activeName || m_list->property("several").toBool() != several) {
        m_activeName = activeName;
        design::ManagedEntityList::Options o {
            .addLabel = texts.payeesAdd(),
            .emptyTitle = texts.payeesEmptyTitle(),
            .deleteLabel = texts.payeesDelete(),
            .renameTitle = texts.payeesRenameTitle(),
            .countLabel = [this](qint64 n) { return l10n(this).payeesCount(n); },
            .icon = design::IconName::store,
            .nameCaption = texts.payeesNameHint(),
            .showPortfolio = several,
            .activePortfolioId = active,
            .activePortfolioName = activeName,
            .onAdd = [this](QString name) { return design::reported(this, m_lists.addPayee(name)); },
            .onRename = [this](std::int64_t id,
                            QString name) { return design::reported(this, m_lists.renamePayee(id, name)); },
            .onSetPortfolio =
                [this](std::int64_t id, std::optional<std::int64_t> portfolio) {
                    return design::reported(this, m_lists.setPayeePortfolio(id, portfolio));
                },
            .onDelete = [this](design::ManagedEntity e) { return remove(e.id); },
            .onToggleSelected =
                [this](std::int64_t id) {
                    // Toggles the id: erase() returns 0 when it was not in the set, and only then
                    // is it inserted. The list is then told the whole selection, since m_selected
                    // is the one that counts.
                    if (!m_selected.erase(id))
                        m_selected.insert(id);
                    m_list->setSelectedIds(m_selected);
                },
            .subtitleFor = [this](const design::ManagedEntity &e) -> std::optional<QString> {
                // The payee is looked up at the time of the call, so these options stay valid when
                // a new listing arrives and need no rebuild for it.
                const auto p = payee(e.id);
                return p ? subtitleOf(*p) : std::nullopt;
            },
            .trailingFor =
                [this](const design::ManagedEntity &e) {
                    const AppLocalizations &t = l10n(this);
                    // The ids given here are the ones that onRowAction compares, so both places
                    // must change together. A row offers either reactivate or deactivate, never
                    // both.
                    std::vector<design::EntityRowAction> actions {
                        {QStringLiteral("details"), t.payeesDetails(), design::IconName::info},
                        {QStringLiteral("default-category"), t.payeesDefaultCategory(),
                            design::IconName::category}};
                    if (e.inactive)
                        actions.push_back({QStringLiteral("reactivate"), t.payeesReactivate(),
                            design::IconName::visibility});
                    else
                        actions.push_back({QStringLiteral("deactivate"), t.payeesDeactivate(),
                            design::IconName::visibilityOff});
                    return actions;
                },
            .onRowAction =
                [this](const QString &id, const design::ManagedEntity &e) {
                    // The payee may have left the listing between the drawing of the row and the
                    // click; the action is then dropped.
                    const auto p = payee(e.id);
                    if (!p)
                        return;
                    if (id == QLatin1String("details"))
                        showDetails(*p);
                    else if (id == QLatin1String("default-category"))
                        setDefaultCategory(*p);
                    else if (id == QLatin1String("reactivate") || id == QLatin1String("deactivate"))
                        design::run(this, m_lists.setPayeeActive(p->id, id == QLatin1String("reactivate")));
                },
        };
        auto *toolbar = new QWidget();
        m_toolbar = new QGridLayout(toolbar);
        m_toolbar->setContentsMargins(0, 0, 0, 0);
        m_toolbar->setSpacing(8);
        // m_toolbar already points to the new layout, so this call makes the buttons children of
        // the new toolbar. It has to happen before the old list is given up, or the buttons would
        // be deleted with it.
        placeToolbar();
        auto *list = new design::ManagedEntityList(std::move(o), m_listHost);
        // Kept on the widget so that the next call can tell whether it was built for one portfolio
        // or for several.
        list->setProperty("several", several);
        list->setToolbar(toolbar);
        if (m_list) {
            // The header's buttons move to the new list before the old one goes.
            m_list->hide();
            // The deletion waits until control is back in the event loop, so the old list is not
            // destroyed in the middle of the present call.
            m_list->deleteLater();
        }
        m_list = list;
        m_list->setObjectName(QStringLiteral("payees-list"));
        m_listHost->layout()->addWidget(m_list);
        // Focus given to the page goes on to the list's view. Each new list needs this again, as
        // the proxy would otherwise be the view of the old one.
        setFocusProxy(&m_list->view());
    }
    std::vector<design::ManagedEntity> entities;
    entities.reserve(std::size_t(m_listing.payees.size()));
    for (const PayeeItem &p : m_listing.payees)
        entities.push_back({.id = p.id, .name = p.name, .portfolioId = p.portfolioId, .inactive = !p.active});
    m_list->setEntities(entities);
    // A list that has just been built knows no selection, so it is passed on each time, after the
    // rows it refers to.
    m_list->setSelectedIds(m_selected);
}

// Arranges the buttons for the present width. It is called for each new toolbar and after each
// resize.
void PayeesPage::placeToolbar()
{
    // A resize can come before the first list, and with it the toolbar, has been built.
    if (!m_toolbar)
        return;
    // In one row while there is room for it, else in two.
    const bool oneRow = width() >= kOneRowToolbar;
    QList<QWidget *> buttons {m_showInactive, m_merge, m_deleteUnused, m_tidy, m_trash};
    if (m_actions)
        buttons.push_back(m_actions);
    // The buttons are taken out of the grid first, so that none is still held in the cell of the
    // former arrangement.
    for (QWidget *b : buttons)
        m_toolbar->removeWidget(b);
    // In two rows there are three buttons to a row: the fifth, with index 4, goes to row 4 / 3 = 1
    // and column 4 % 3 = 1. In one row the index is the column.
    for (int i = 0; i < buttons.size(); ++i)
        m_toolbar->addWidget(buttons[i], oneRow ? 0 : i / 3, oneRow ? i : i % 3);
}

void PayeesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The page already has its new size when this event arrives, so width() gives the right
    // answer.
    placeToolbar();
}

// Takes the name from the listing before the payee goes, and passes on the calls that delete and
// restore it. An id that is no longer listed is ignored.
QCoro::Task<void> PayeesPage::remove(std::int64_t id)
{
    const auto shown = payee(id);
    if (!shown)
        co_return;
    auto moving = moveToTrash(id, shown->name, &EntityLists::deletePayee, &EntityLists::restorePayee);
    co_await moving;
}

// Opens the merge dialog, prepared from the selection. With nothing selected the user picks both
// sides, one selected payee becomes the initial source, and several become fixed sources for which
// only the target is chosen.
QCoro::Task<void> PayeesPage::merge()
{
    auto self = alive();
    const AppLocalizations &texts = l10n(this);
    std::vector<design::MergeChoice> choices;
    QList<std::int64_t> selected;
    // Walking the listing offers all its payees as choices and leaves the selected ids in the
    // order of the listing.
    for (const PayeeItem &p : m_listing.payees) {
        choices.push_back({p.id, p.name});
        if (m_selected.contains(p.id))
            selected.push_back(p.id);
    }
    design::MergeDialogOptions options;
    if (selected.size() == 1) {
        for (const auto &c : choices)
            if (c.id == selected.front())
                options.initialSource = c;
    } else if (selected.size() > 1) {
        options.fixedSourcesText = texts.payeesMergeSelected();
    }
    const bool fixed = selected.size() > 1;
    // Run by the dialog when the user confirms. The selected ids are captured as a copy, so later
    // changes to m_selected do not alter what gets merged.
    auto onMerge = [this, self, selected, fixed](std::optional<design::MergeChoice> source,
                       design::MergeChoice target) -> QCoro::Task<void> {
        QList<std::int64_t> sources;
        if (source)
            sources = {source->id};
        else if (fixed)
            sources = selected;
        // A payee cannot be merged into itself: with 4 and 9 as sources and 9 as target, this
        // refuses before anything is written. Having no source at all is refused in the same way.
        if (sources.isEmpty() || sources.contains(target.id))
            throw design::MergeRefused(design::kMergeNotDistinct);
        auto merging = m_lists.mergePayees(sources, target.id);
        const MergeAnswer answer = co_await merging;
        // A refusal that comes back as an answer is turned into the same exception, so the dialog
        // has one kind of refusal to put into words.
        if (std::holds_alternative<MergeRefusalCode>(answer))
            throw design::MergeRefused(design::kMergeNotDistinct);
        const MergeDone done = std::get<MergeDone>(answer);
        // The merge itself is complete by now. If the page has gone, only the undo entry and the
        // clearing of the selection are left out.
        if (!self)
            co_return;
        const AppLocalizations &t = l10n(this);
        // A single source is named in the undo label, while a merge of several gives their number
        // instead.
        const QString label = source
            ? t.categoriesMergeResult(done.sourceName, done.targetName, done.replacements)
            : t.payeesMergeManyResult(done.sourceCount, done.targetName, done.replacements);
        m_options.lists.undo().push(label, done.undo);
        // The selected payees have just been merged, so keeping them selected would point at rows
        // that are about to go.
        m_selected.clear();
        if (m_list)
            m_list->setSelectedIds(m_selected);
    };
    auto words = [this](const design::MergeRefused &) { return l10n(this).payeesMergeRefusal(); };
    auto showing = design::reported(this,
        design::showMergeDialog(this, choices, onMerge, words, texts.payeesMergeSource(),
            texts.payeesMergeTarget(), texts.payeesMergeTitle(), options));
    co_await showing;
}

QCoro::Task<void> PayeesPage::deleteUnused()
{
    // The shared routine gets everything specific to payees as pointers to members: how to find
    // the unused ones, delete them and restore them, and the texts for the question and the
    // result.
    return deleteUnusedWith(
        {&EntityLists::unusedPayeeIds, &EntityLists::deleteUnusedPayees, &EntityLists::restorePayees,
            &AppLocalizations::payeesDeleteUnusedQuestion, &AppLocalizations::payeesDeleteUnusedResult});
}

QCoro::Task<void> PayeesPage::showTrash()
{
    return showTrashWith(l10n(this).payeesTrashTitle(), m_lists.deletedPayees(), &EntityLists::restorePayee,
        &EntityLists::purgePayee);
}

// The payee is taken by value because the coroutine outlives the call that started it, and a
// reference into the listing could be replaced while the dialog is open.
QCoro::Task<void> PayeesPage::setDefaultCategory(PayeeItem payee)
{
    auto self = alive();
    QStringList names;
    for (const auto &[id, name] : m_listing.categories)
        names << name;
    // The dialog is a child of the page and can be destroyed with it during the wait. QPointer
    // then turns null, and the check after the wait catches that.
    QPointer<DefaultCategoryDialog> dialog
        = new DefaultCategoryDialog(payee.name, names, defaultCategoryName(payee), this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
    if (!self || !dialog)
        co_return;
    // The answer is copied out before the dialog is released.
    const std::optional<QString> answer = dialog->answer();
    dialog->deleteLater();
    // No answer means the user cancelled, so nothing is written. An empty text passes this test
    // and is sent on, which is how Clear reaches the store.
    if (!answer)
        co_return;
    auto writing = design::reported(this, m_lists.setPayeeDefaultCategory(payee.id, *answer));
    co_await writing;
}

// Takes the payee by value and moves it into the dialog, which then works on its own copy even if
// the listing changes meanwhile.
QCoro::Task<void> PayeesPage::showDetails(PayeeItem payee)
{
    return runDialog(new PayeeDetailsDialog(m_lists, std::move(payee), this));
}

QCoro::Task<void> PayeesPage::tidy()
{
    ListPageCells &cells = m_options.lists;
    // The dialog gets the format cells themselves and not their present values, so it can redraw
    // when a format changes while it is open. The cells must therefore outlive it.
    auto *dialog = new PayeeTidyDialog(
        cells.payeeTidy(m_options.payeeTidy), cells.numberMarks(), cells.atelioDateFormat(), this);
    return runDialog(dialog);
}

// Builds one table from the current listing and returns it in both grid places, so the two outputs
// have the same rows and columns. Inactive payees are in it only when the listing holds them.
ListGrids PayeesPage::grids() const
{
    const AppLocalizations &texts = l10n(this);
    reports::ReportGrid grid {
        .columns = {texts.payeesColumnName(), texts.payeesDefaultCategory(), texts.payeesColumnStatus()},
        .numeric = {false, false, false}};
    // A payee without a known default category gets a blank cell. The status tells active from
    // inactive and, unlike the subtitle, does not say whether the payee is used.
    for (const PayeeItem &p : m_listing.payees)
        grid.rows.push_back({p.name, defaultCategoryName(p).value_or(QString()),
            p.active ? texts.payeesActive() : texts.payeesInactive()});
    return {grid, grid, texts.payeesFileName()};
}

} // namespace tl::ui
