/*
 * Shows the active portfolio's categories as an indented list that folds, with a budget gauge on
 * each row, and starts the actions on them. A change of the active portfolio binds the page body
 * to that portfolio's listing; showListing() keeps what arrives in m_listing, from which the rows,
 * the merge choices and the export grids are built. The rows model combines each row with a
 * separate Look, so width, number marks and portfolio names can change without new rows. A pressed
 * row button comes back as a row number and a text id, which pressed() turns into a fold, a menu
 * or a coroutine that calls the lists. Coroutines that use the page after a wait check the token
 * from alive() first.
 */
#include "tl_ui_lists/categories_page.h"

#include "list_parts.h"
#include "tl_ui_lists/category_editor.h"

#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/entity_list.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/list_actions.h"
#include "tl_design/merge_dialog.h"
#include "tl_design/theme.h"
#include "tl_design/trash_dialog.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/lists/list_page_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>

#include <algorithm>

namespace tl::ui {
namespace {

// Lower bound for a header in one row; resizeEvent() raises it when the words and buttons need
// more.
constexpr int kWideHeader = 640;
// A page narrower than this shows compact rows: one "more" button in place of the separate ones,
// and a gauge of 140 instead of 150.
constexpr int kCompactRow = 520;
constexpr int kIndentStep = 24;
constexpr int kBlankLeading = 36 + 12; // the width of the toggle and its gap

// Gives no label for a monthly budget, so a label beside an amount marks a period other than the
// month. A row without a figure gets none either.
QString periodShortLabel(const AppLocalizations &texts, const std::optional<BudgetFigure> &figure)
{
    if (!figure || figure->period == BudgetPeriod::oneMonth)
        return {};
    return texts.categoriesPeriodShort(valueNameText(figure->period));
}

} // namespace

// Examples with 50 used: no budget gives "50", a budget of -200 gives "50 / 200", and the same
// budget with the label "yr" gives "50 / 200 /yr". Nothing used and no budget gives an empty text.
QString budgetCellText(const std::optional<BudgetFigure> &figure, const QString &shortLabel,
    const std::function<QString(const Decimal &)> &money)
{
    // Expense budgets are stored as negative amounts, so the sign is dropped for display. A
    // missing figure counts as zero on both sides and takes the path without a budget below.
    const Decimal budget = figure ? figure->budget.abs() : Decimal();
    const Decimal used = figure ? figure->used() : Decimal();
    if (budget.isZero())
        return used.isZero() ? QString() : money(used);
    QString text = money(used) + QStringLiteral(" / ") + money(budget);
    if (!shortLabel.isEmpty())
        text += QStringLiteral(" /") + shortLabel;
    return text;
}

// ---- the rows --------------------------------------------------------------------------

CategoryRowsModel::CategoryRowsModel(QObject *parent)
    : design::KeyedRows<CategoryRow, QString>([](const CategoryRow &row) { return row.path; }, parent)
{
}

// Called on each resize as well as on real changes, so it compares first and tells the view only
// when something differs.
void CategoryRowsModel::setLook(Look look)
{
    // A field added to Look has to join this comparison, or its change would be stored without the
    // view being told.
    const bool changed = look.severalPortfolios != m_look.severalPortfolios
        || look.activePortfolioName != m_look.activePortfolioName || look.compact != m_look.compact
        || look.baseSymbol != m_look.baseSymbol || look.basePlaces != m_look.basePlaces
        || look.marks != m_look.marks || look.unratedCodes != m_look.unratedCodes;
    // Stored before the signal goes out, because a view may read the roles again while dataChanged
    // is being delivered. With no rows there is no valid index pair to send.
    m_look = std::move(look);
    if (changed && rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// row.category can be empty, so the branches that read it test it first. The look supplies what
// the row does not carry: currency, marks, portfolio name and compactness.
QVariant CategoryRowsModel::rowData(const CategoryRow &row, int role) const
{
    const AppLocalizations &texts = l10n(this);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.label;
    case design::rowStrongRole:
        return row.hasChildren;
    case design::rowIndentRole:
        // A row without children has no toggle, so it is moved right by the toggle's width to keep
        // labels of one depth aligned. At depth 2 a parent starts at 2 * 24 = 48 and a leaf at 48
        // + 48 = 96.
        return row.depth * kIndentStep + (row.hasChildren ? 0 : kBlankLeading);
    case design::rowSubtitleRole: {
        // Collected in a list and joined at the end, so an absent part leaves no stray separator.
        QStringList parts;
        if (row.category && !row.category->code.isEmpty())
            parts << row.category->code;
        // An empty portfolioId means the category is offered in all portfolios. The name comes
        // from the look and not from the id, which relies on a category with a portfolio belonging
        // to the active one. With a single portfolio the distinction says nothing and is left out.
        if (row.category && m_look.severalPortfolios)
            parts << (row.category->portfolioId ? texts.widgetsPortfolioOnly(m_look.activePortfolioName)
                                                : texts.widgetsAllPortfolios());
        // As the accounts list marks a total counted without a rate.
        if (row.figure && !row.figure->unratedCurrencyIds.isEmpty()) {
            // Copied into a list and sorted by id, so the codes keep the same order from one call
            // to the next whatever order the source holds them in. An id without a known code
            // still shows, as "?".
            QList<std::int64_t> ids(
                row.figure->unratedCurrencyIds.begin(), row.figure->unratedCurrencyIds.end());
            std::sort(ids.begin(), ids.end());
            QStringList codes;
            for (std::int64_t id : ids)
                codes << m_look.unratedCodes.value(id, QStringLiteral("?"));
            parts << texts.accountsIncompleteRate(codes.join(QStringLiteral(", ")));
        }
        return parts.join(QStringLiteral(" · "));
    }
    case design::rowLeadingRole:
        if (!row.hasChildren)
            return {};
        // The id returns through buttonPressed to pressed(), which compares the same text; the two
        // must change together. The same holds for the ids under rowButtonsRole.
        return QVariant::fromValue(design::RowButton {.id = QStringLiteral("toggle"),
            .label = row.expanded ? texts.accountsCollapseSection(row.label)
                                  : texts.accountsExpandSection(row.label),
            .icon = row.expanded ? design::IconName::arrowDown : design::IconName::chevronRight});
    case design::rowGaugeRole: {
        // Capturing this is enough, since the function is used up within this call and reads the
        // look of the moment.
        const auto money = [this](const Decimal &amount) {
            return list_parts::money(amount, m_look.baseSymbol, m_look.basePlaces, m_look.marks);
        };
        // Rows without a category lack their edit and delete controls.
        const int missing = m_look.compact || row.category ? 0 : 2 + (m_look.severalPortfolios ? 1 : 0);
        // The reserve stands in for the missing buttons, so gauges line up down the list. In a
        // wide list with several portfolios, a row without a category lacks three buttons and
        // reserves 3 * (36 + 4) = 120; with one portfolio it is 80. Compact rows all carry one
        // button and reserve nothing. The count has to follow the buttons built under
        // rowButtonsRole.
        design::RowGauge gauge {
            .text = budgetCellText(row.figure, periodShortLabel(texts, row.figure), money),
            .width = m_look.compact ? 140 : 150,
            .reserve = missing * (36 + 4)};
        // A bar needs a budget to measure against; without one the gauge carries its text alone.
        if (row.figure && !row.figure->budget.isZero()) {
            gauge.bar = true;
            gauge.fraction = row.figure->fraction();
            gauge.over = row.figure->isOver();
        }
        return QVariant::fromValue(gauge);
    }
    case design::rowButtonsRole: {
        std::vector<design::RowButton> buttons;
        // The single button opens the menu of showRowMenu(), which then offers the actions the
        // wide row has as buttons.
        if (m_look.compact) {
            buttons.push_back({QStringLiteral("more"), texts.widgetsMoreActions(), design::IconName::more});
            return QVariant::fromValue(buttons);
        }
        buttons.push_back(
            {QStringLiteral("add-sub"), texts.categoriesAddSubcategory(), design::IconName::add});
        // The icon shows the present state: a pin for one portfolio, a globe for all of them.
        if (row.category && m_look.severalPortfolios)
            buttons.push_back({QStringLiteral("available"), texts.widgetsAvailableIn(),
                row.category->portfolioId ? design::IconName::pin : design::IconName::globe});
        if (row.category) {
            buttons.push_back({QStringLiteral("edit"), texts.categoriesEdit(), design::IconName::edit});
            buttons.push_back({QStringLiteral("delete"), texts.categoriesDelete(), design::IconName::trash});
        }
        return QVariant::fromValue(buttons);
    }
    default:
        return {};
    }
}

// ---- the page ----------------------------------------------------------------------------

CategoriesPage::CategoriesPage(Options options, QWidget *parent)
    : ListPage(std::move(options), parent)
{
    // The widgets and the model are made first and the bindings last, because the bound functions
    // use m_model, m_count and m_listing and must not find the pointers unset.
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    m_headerLayout = new QBoxLayout(QBoxLayout::LeftToRight, header);
    m_headerLayout->setContentsMargins(16, 12, 16, 12);
    auto *words = m_words = new QVBoxLayout();
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("list-count"));
    m_count->setProperty("textStyle", QStringLiteral("titleMedium"));
    words->addWidget(m_count);
    words->addWidget(list_parts::mutedLabel(texts.categoriesBudgetLine(), header));
    m_headerLayout->addLayout(words);
    m_headerLayout->addStretch(1);
    m_buttons = new QGridLayout();
    m_buttons->setSpacing(8);
    m_merge = list_parts::headerButton(texts.widgetsMerge(), design::IconName::split, header);
    m_merge->setObjectName(QStringLiteral("merge-categories-button"));
    m_deleteUnused
        = list_parts::headerButton(texts.categoriesDeleteUnused(), design::IconName::cleaning, header);
    m_deleteUnused->setObjectName(QStringLiteral("delete-unused-categories-button"));
    m_trash = list_parts::headerButton(texts.widgetsViewTrash(), design::IconName::trash, header);
    m_trash->setObjectName(QStringLiteral("categories-trash"));
    m_add = list_parts::headerButton(texts.categoriesAdd(), design::IconName::add, header, true);
    m_add->setObjectName(QStringLiteral("list-add"));
    // Made before the buttons are placed, since placeHeaderButtons() puts it between the trash and
    // add buttons and leaves it out when it is null.
    m_actions = buildListActions(texts.categoriesExport(), texts.categoriesPrint());
    // A starting arrangement only; resizeEvent() places the buttons again by the real width.
    placeHeaderButtons(true);
    m_headerLayout->addLayout(m_buttons);
    column->addWidget(
        design::wholeLedgerDisclosureBanner(QStringLiteral("Categories"), m_options.lists, this));
    column->addWidget(header);
    column->addWidget(list_parts::divider(this));

    m_model = new CategoryRowsModel(this);
    m_view = new design::ActionListView(this);
    m_view->setModel(m_model);
    m_view->setObjectName(QStringLiteral("categories-list"));
    column->addWidget(buildBody(list_parts::emptyState(design::IconName::category,
                                    texts.categoriesEmptyTitle(), texts.categoriesEmptyBody(), this),
                          m_view),
        1);
    // Focus given to the page goes on to the list, so the keyboard works on the rows at once.
    setFocusProxy(m_view);

    connect(m_add, &QPushButton::clicked, this, [this] { add(QString()); });
    connect(m_merge, &QPushButton::clicked, this, [this] { merge(); });
    connect(m_deleteUnused, &QPushButton::clicked, this, [this] { deleteUnused(); });
    connect(m_trash, &QPushButton::clicked, this, [this] { showTrash(); });
    connect(m_view, &design::ActionListView::buttonPressed, this, &CategoriesPage::pressed);
    // Pressing a row opens its editor. A row without a category has nothing to edit and ignores
    // the press.
    connect(m_view, &design::ActionListView::rowPressed, this, [this](int row) {
        const auto &rows = m_model->rows();
        if (row >= 0 && row < int(rows.size()) && rows[std::size_t(row)].category)
            edit(*rows[std::size_t(row)].category);
    });

    ListCells &lists = m_options.lists.lists();
    // A listing belongs to one portfolio, so a new active portfolio binds the body again instead
    // of filtering the rows at hand.
    design::bind(this, lists.activePortfolio(), [this](std::int64_t portfolio) {
        bindBody(
            m_lists.categories(portfolio), [this](const CategoryListing &listing) { showListing(listing); },
            [this](const QString &sentence) { return l10n(this).categoriesLoadFailed(sentence); });
    });
    // Portfolio names and number marks reach the rows through the look alone, so neither change
    // needs the rows built again.
    design::bind(this, lists.portfolioChoices(), [this](const QList<PortfolioChoice> &) { refreshLook(); });
    design::bind(this, m_options.lists.numberMarks(), [this](const NumberMarks &) { refreshLook(); });
}

CategoriesPage::~CategoriesPage() = default;

// m_listing is set first because both refreshes read from it. The look goes ahead of the rows, so
// that new rows are drawn with their own currency symbol and places.
void CategoriesPage::showListing(const CategoryListing &listing)
{
    m_listing = listing;
    m_count->setText(l10n(this).categoriesCount(m_listing.categories.size()));
    refreshLook();
    refreshRows();
    showLoaded(m_listing.categories.isEmpty());
}

// Gathers the look from the page width, the bound cells and the current listing. It may be called
// at any time, since setLook() ignores an unchanged look.
void CategoriesPage::refreshLook()
{
    const QList<PortfolioChoice> portfolios = m_options.lists.lists().portfolioChoices().value();
    const std::int64_t active = m_options.lists.lists().activePortfolio().value();
    // The first portfolio's name stands in when the active id is not among the choices; with no
    // choices at all the name stays empty.
    QString activeName = portfolios.isEmpty() ? QString() : portfolios.front().name;
    for (const PortfolioChoice &p : portfolios)
        if (p.id == active)
            activeName = p.name;
    m_model->setLook({.severalPortfolios = portfolios.size() > 1,
        .activePortfolioName = activeName,
        .compact = width() < kCompactRow,
        .baseSymbol = m_listing.baseSymbol,
        .basePlaces = m_listing.basePlaces,
        .marks = m_options.lists.numberMarks().value(),
        .unratedCodes = m_listing.unratedCodes});
}

// Builds the whole row list again from the listing. m_collapsed holds paths and not row numbers,
// so folded branches stay folded when a new listing moves the rows.
void CategoriesPage::refreshRows()
{
    m_model->setRows(categoryRows(buildCategoryForest(m_listing.categories), m_collapsed, m_listing.figures));
}

// Fills the grid row by row, with all buttons across or two. Narrow and with m_actions present,
// merge and delete-unused take row 0, trash and actions row 1, and add stands alone in row 2.
void CategoriesPage::placeHeaderButtons(bool wide)
{
    QList<QWidget *> buttons {m_merge, m_deleteUnused, m_trash};
    if (m_actions)
        buttons.push_back(m_actions);
    buttons.push_back(m_add);
    // The old cells are emptied before new ones are filled. removeWidget() neither deletes nor
    // hides a button, and does nothing on the first call, when none is in the grid yet.
    for (QWidget *b : buttons)
        m_buttons->removeWidget(b);
    const int across = wide ? int(buttons.size()) : 2;
    for (int i = 0; i < buttons.size(); ++i)
        m_buttons->addWidget(buttons[i], i / across, i % across);
}

// Adds up what the header needs in one row: margins, the words at their minimum width, one gap,
// and the shown buttons at their preferred width.
int CategoriesPage::oneRowHeaderWidth() const
{
    const QMargins margins = m_headerLayout->contentsMargins();
    int needed
        = margins.left() + margins.right() + m_words->minimumSize().width() + m_headerLayout->spacing();
    int shown = 0;
    // m_actions may be null. isHidden() is used because isVisible() is false for every button
    // until the page itself is on screen, which would make the header look narrower than it is.
    for (QWidget *b : std::initializer_list<QWidget *> {m_merge, m_deleteUnused, m_trash, m_actions, m_add})
        if (b && !b->isHidden()) {
            needed += b->sizeHint().width();
            ++shown;
        }
    // Gaps lie between buttons, so four shown buttons add 3 * 8 = 24; the lower bound of zero
    // covers a header with none shown.
    return needed + std::max(0, shown - 1) * m_buttons->spacing();
}

// The header goes to one row only when both limits are met: if its contents need 700, a page of
// 680 still stacks the words above the buttons although it is past 640.
void CategoriesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // One row only where it fits: a row wider than the page would hold the
    // whole window at its width.
    const bool wide = width() >= std::max(kWideHeader, oneRowHeaderWidth());
    m_headerLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    placeHeaderButtons(wide);
    // The width also decides whether the rows are compact.
    refreshLook();
}

void CategoriesPage::toggle(const QString &path)
{
    if (m_collapsed.contains(path))
        m_collapsed.remove(path);
    else
        m_collapsed.insert(path);
    refreshRows();
}

// Turns a button id into its action. The row number is checked because it comes from the view,
// while the rows belong to the model.
void CategoriesPage::pressed(int row, const QString &button)
{
    const auto &rows = m_model->rows();
    if (row < 0 || row >= int(rows.size()))
        return;
    // A copy, because toggle() replaces the model's rows while it still holds the path by
    // reference; a reference into the old rows would dangle.
    const CategoryRow shown = rows[std::size_t(row)];
    // Editing needs a category and is guarded here, while remove() makes that check itself. A
    // subcategory starts from the parent's path and a colon, so "Food" opens the name question
    // with "Food:".
    if (button == QLatin1String("toggle"))
        toggle(shown.path);
    else if (button == QLatin1String("add-sub"))
        add(shown.path + QLatin1Char(':'));
    else if (button == QLatin1String("edit") && shown.category)
        edit(*shown.category);
    else if (button == QLatin1String("delete"))
        remove(shown);
    else if (button == QLatin1String("available") || button == QLatin1String("more"))
        showRowMenu(row);
}

// Serves two buttons: "available" on a wide row offers the portfolio choices alone, "more" on a
// compact row adds the other actions. The row number must be valid, which pressed() has checked.
void CategoriesPage::showRowMenu(int row)
{
    const CategoryRow shown = m_model->rows()[std::size_t(row)];
    const AppLocalizations &texts = l10n(this);
    const bool compact = m_model->look().compact;
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu deletes itself on closing. For the same reason its
    // actions hold copies of the row or category, which the listing may replace while the menu is
    // open.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (compact)
        connect(menu->addAction(texts.categoriesAddSubcategory()), &QAction::triggered, this,
            [this, shown] { add(shown.path + QLatin1Char(':')); });
    if (shown.category && m_model->look().severalPortfolios) {
        // The two entries show where the category is offered now, and exactly one is checked.
        // Choosing the first passes no id, which means all portfolios.
        QAction *all = menu->addAction(texts.widgetsAllPortfolios());
        all->setCheckable(true);
        all->setChecked(!shown.category->portfolioId);
        connect(all, &QAction::triggered, this,
            [this, c = *shown.category] { choosePortfolio(c, std::nullopt); });
        QAction *only = menu->addAction(texts.widgetsPortfolioOnly(m_model->look().activePortfolioName));
        only->setCheckable(true);
        only->setChecked(shown.category->portfolioId.has_value());
        connect(only, &QAction::triggered, this, [this, c = *shown.category] {
            choosePortfolio(c, m_options.lists.lists().activePortfolio().value());
        });
    }
    if (compact && shown.category) {
        connect(menu->addAction(texts.categoriesEdit()), &QAction::triggered, this,
            [this, c = *shown.category] { edit(c); });
        connect(menu->addAction(texts.categoriesDelete()), &QAction::triggered, this,
            [this, shown] { remove(shown); });
    }
    // The menu opens under the button that was pressed, whose id depends on the same compact flag.
    // The rectangle is in viewport coordinates, so the viewport and not the view maps it to the
    // screen.
    const QModelIndex at = m_model->index(row);
    const QRect where
        = m_view->buttonRect(at, compact ? QStringLiteral("more") : QStringLiteral("available"));
    menu->popup(m_view->viewport()->mapToGlobal(where.bottomLeft()));
}

// The prefix is taken by value, since the coroutine goes on after the caller's text is gone. It is
// empty for a top-level category.
QCoro::Task<void> CategoriesPage::add(QString prefix)
{
    auto self = alive();
    const AppLocalizations &texts = l10n(this);
    auto asking = design::askName(
        this, {.title = texts.categoriesAdd(), .initial = prefix, .caption = texts.categoriesNestHint()});
    const std::optional<QString> answer = co_await asking;
    // The page can be closed while the question is open, so the token is tested before any member
    // is used again.
    if (!self)
        co_return;
    const std::optional<QString> name = design::addedName(answer);
    if (!name)
        co_return;
    // The callers drop the returned task, so a failure has to be caught and shown here or nobody
    // would see it.
    try {
        auto adding = m_lists.addCategory(*name);
        (void)co_await adding;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

// Does nothing for a row that has no category, as there is no id to delete. Otherwise it hands
// over the matching pair of calls that delete and restore one category.
QCoro::Task<void> CategoriesPage::remove(CategoryRow row)
{
    if (!row.category)
        co_return;
    auto moving = moveToTrash(
        row.category->id, row.label, &EntityLists::deleteCategory, &EntityLists::restoreCategory);
    co_await moving;
}

// Not a coroutine itself: it passes on the task that reports a failure. An empty portfolioId
// offers the category in all portfolios.
QCoro::Task<void> CategoriesPage::choosePortfolio(
    CategoryItem category, std::optional<std::int64_t> portfolioId)
{
    return design::reported(this, m_lists.setCategoryPortfolio(category.id, portfolioId));
}

QCoro::Task<void> CategoriesPage::merge()
{
    auto self = alive();
    const AppLocalizations &texts = l10n(this);
    // The choices are a copy of the listing at the moment the dialog opens.
    std::vector<design::MergeChoice> choices;
    for (const CategoryItem &c : m_listing.categories)
        choices.push_back({c.id, c.name});
    // Refusals leave this function as MergeRefused with a text code, and the words function below
    // turns that code into a sentence.
    auto onMerge = [this, self](std::optional<design::MergeChoice> source,
                       design::MergeChoice target) -> QCoro::Task<void> {
        // A source not yet chosen is refused like a source equal to the target; both end in the
        // sentence that asks for a choice.
        if (!source)
            throw design::MergeRefused(design::kMergeNotDistinct);
        auto merging = m_lists.mergeCategories(source->id, target.id);
        const MergeAnswer answer = co_await merging;
        // Each listed case throws, so a refusal does not go on to the lines that expect a finished
        // merge.
        if (const auto *refused = std::get_if<MergeRefusalCode>(&answer)) {
            switch (*refused) {
            case MergeRefusalCode::sourceHasSubcategories:
                throw design::MergeRefused(QStringLiteral("sourceHasSubcategories"));
            case MergeRefusalCode::targetInsideSource:
                throw design::MergeRefused(QStringLiteral("targetInsideSource"));
            case MergeRefusalCode::notDistinct:
                throw design::MergeRefused(design::kMergeNotDistinct);
            }
        }
        const MergeDone done = std::get<MergeDone>(answer);
        // The merge is already written by now. If the page has gone, only the undo entry is
        // skipped, because pushing it needs the page's members.
        if (!self)
            co_return;
        m_options.lists.undo().push(
            l10n(this).categoriesMergeResult(done.sourceName, done.targetName, done.replacements), done.undo);
    };
    // The two codes must match the texts thrown above. Other codes, kMergeNotDistinct among them,
    // fall through to the general sentence.
    auto words = [this](const design::MergeRefused &refusal) {
        const AppLocalizations &t = l10n(this);
        if (refusal.code() == QLatin1String("sourceHasSubcategories"))
            return t.categoriesMergeHasSubcategories();
        if (refusal.code() == QLatin1String("targetInsideSource"))
            return t.categoriesMergeInsideSource();
        return t.categoriesMergeChoose();
    };
    auto showing = design::reported(this,
        design::showMergeDialog(this, choices, onMerge, words, texts.categoriesMergeSource(),
            texts.categoriesMergeTarget(), texts.categoriesMergeTitle()));
    co_await showing;
}

// Hands deleteUnusedWith() the category versions of its five steps: find the ids, delete, restore,
// ask, and tell the result.
QCoro::Task<void> CategoriesPage::deleteUnused()
{
    return deleteUnusedWith({&EntityLists::unusedCategoryIds, &EntityLists::deleteUnusedCategories,
        &EntityLists::restoreCategories, &AppLocalizations::categoriesDeleteUnusedQuestion,
        &AppLocalizations::categoriesDeleteUnusedResult});
}

QCoro::Task<void> CategoriesPage::showTrash()
{
    return showTrashWith(l10n(this).categoriesTrashTitle(), m_lists.deletedCategories(),
        &EntityLists::restoreCategory, &EntityLists::purgeCategory);
}

// Fills two grids with the same rows and columns: plain numbers for the file, amounts with symbol
// and marks for the shown one. It reads the listing and not the model, so folded categories are
// included.
ListGrids CategoriesPage::grids() const
{
    const AppLocalizations &texts = l10n(this);
    const QList<QString> columns {texts.categoriesColumnCategory(), texts.categoriesColumnActual(),
        texts.categoriesColumnBudget(), texts.categoriesColumnPeriod(), texts.categoriesCode()};
    // One entry per column, in the same order; a new column needs its entry here and in both rows
    // below.
    const std::vector<bool> numeric {false, true, true, false, false};
    ListGrids grids {.file = {.columns = columns, .numeric = numeric},
        .shown = {.columns = columns, .numeric = numeric},
        .title = texts.categoriesFileName()};
    const NumberMarks marks = m_options.lists.numberMarks().value();
    for (const CategoryItem &c : m_listing.categories) {
        // A figure belongs to a category when its path equals the full name. Without one, both
        // amounts are zero and the period stays empty.
        const auto figure = std::find_if(m_listing.figures.begin(), m_listing.figures.end(),
            [&c](const BudgetFigure &f) { return f.path == c.name; });
        const bool has = figure != m_listing.figures.end();
        const Decimal used = has ? figure->used() : Decimal();
        const Decimal budget = has ? figure->budget.abs() : Decimal();
        const QString period = has && !budget.isZero()
            ? texts.categoriesPeriodLabel(valueNameText(figure->period))
            : QString();
        // toFixed() writes a set number of places and no symbol: with two places, a budget of
        // -1200 is written as 1200.00.
        grids.file.rows.push_back({c.name, used.toFixed(m_listing.basePlaces),
            budget.toFixed(m_listing.basePlaces), period, c.code});
        grids.shown.rows.push_back({c.name,
            list_parts::money(used, m_listing.baseSymbol, m_listing.basePlaces, marks),
            list_parts::money(budget, m_listing.baseSymbol, m_listing.basePlaces, marks), period, c.code});
    }
    return grids;
}

// The category is taken by value because callers may pass one that lives in the model's rows, and
// a new listing can replace those while the dialog is open.
QCoro::Task<void> CategoriesPage::edit(CategoryItem category)
{
    auto self = alive();
    try {
        auto editing = editCategory(this,
            {.lists = m_lists,
                .clock = m_options.clock,
                .baseSymbol = m_listing.baseSymbol,
                .basePlaces = m_listing.basePlaces,
                .marks = m_options.lists.numberMarks().value()},
            category);
        co_await editing;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

} // namespace tl::ui
