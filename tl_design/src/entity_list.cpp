/*
 * Shows named entities in a searchable list with buttons on its rows, and asks for names in a
 * small dialog. ManagedEntityModel holds the rows and turns them into roles for the view; a filter
 * proxy sits between the two, so row numbers from the view must be mapped back before use.
 * ManagedEntityList changes no entity itself: presses, menu choices and entered names go out
 * through the callbacks in its options, and the owner brings new data in through setEntities.
 * Adding and renaming are coroutines that must check the list still exists after their dialog.
 */
#include "tl_design/entity_list.h"
#include "tl_design/dialog_end.h"

#include "tl_design/action_list_view.h"

#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCompleter>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::design {
namespace {

// These ids travel out in the row buttons and come back in pressButton. A caller's own row action
// must use a different id, or it is handled as one of these.
const QString kSelect = QStringLiteral("select");
const QString kDelete = QStringLiteral("delete");
const QString kAvailableIn = QStringLiteral("available-in");
const QString kRename = QStringLiteral("rename");

// The header's pieces stand in one row from this width on.
constexpr int kOneRowWidth = 480;

// Style and tone are set as dynamic properties; a null tone leaves that property unset.
QLabel *styledLabel(const QString &text, const char *style, const char *tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QString::fromLatin1(style));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

} // namespace

// A cancelled dialog and a blank name come out alike, as nothing to add; "  Rent " becomes "Rent".
std::optional<QString> addedName(const std::optional<QString> &answer)
{
    const QString name = answer.value_or(QString()).trimmed();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

// The trimmed answer is compared, so turning "Rent" into "Rent " is no rename, while "rent" is
// one, as case counts.
std::optional<QString> renamedName(const QString &current, const std::optional<QString> &answer)
{
    const std::optional<QString> name = addedName(answer);
    return name && *name != current ? name : std::nullopt;
}

// Gives the text exactly as entered, or nothing on cancel. Blank input can be accepted too;
// addedName and renamedName do the trimming and refusing for the callers below.
QCoro::Task<std::optional<QString>> askName(QWidget *parent, NamePrompt prompt)
{
    const AppLocalizations &texts = l10n(parent);
    const QString label = prompt.label.isEmpty() ? texts.widgetsName() : prompt.label;
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("name-dialog"));
    dialog->setWindowTitle(prompt.title);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = styledLabel(prompt.title, "titleMedium", nullptr, dialog);
    auto *fieldLabel = styledLabel(label, "labelLarge", nullptr, dialog);
    auto *field = new QLineEdit(prompt.initial, dialog);
    field->setObjectName(QStringLiteral("name-field"));
    field->setAccessibleName(label);
    field->setMinimumWidth(320);
    // Zero or less leaves the line edit's own limit in place.
    if (prompt.maxLength > 0)
        field->setMaxLength(prompt.maxLength);
    if (!prompt.completions.isEmpty()) {
        auto *completer = new QCompleter(prompt.completions, field);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        field->setCompleter(completer);
    }
    fieldLabel->setBuddy(field);
    auto *captionLine = styledLabel(prompt.caption, "bodySmall", "muted", dialog);
    captionLine->setWordWrap(true);
    captionLine->setVisible(!prompt.caption.isEmpty());
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
    QPushButton *save
        = buttons->addButton(prompt.confirmLabel.isEmpty() ? texts.widgetsSave() : prompt.confirmLabel,
            QDialogButtonBox::AcceptRole);
    save->setProperty("buttonStyle", QStringLiteral("filled"));
    save->setAutoDefault(false);
    layout->addWidget(heading);
    layout->addWidget(fieldLabel);
    layout->addWidget(field);
    layout->addWidget(captionLine);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter in the field accepts the dialog directly, whichever button is the default.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);

    // The field is guarded on its own: an accepted result may arrive after the dialog and its
    // children are gone, and then there is no text to read.
    QPointer<QLineEdit> text(field);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    field->setFocus();
    field->selectAll();
    const int result = co_await dialogEnd(dialog.data());
    const std::optional<QString> answer
        = result == QDialog::Accepted && text ? std::optional<QString>(text->text()) : std::nullopt;
    if (dialog)
        dialog->deleteLater();
    co_return answer;
}

ManagedEntityModel::ManagedEntityModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Texts, icons and buttons may all differ, so the whole range is announced without naming roles.
// An empty model has no valid first index to announce.
void ManagedEntityModel::setPresentation(Presentation presentation)
{
    m_look = std::move(presentation);
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// Turns the old rows into the new ones by single removals, inserts and moves instead of a reset,
// so views can keep their place. Ids must be unique. From ids 1, 2, 3 to 3, 1, 4: 2 is removed,
// leaving 1, 3; 3 moves to the front; 1 already stands at position 1; 4 is inserted at the end.
void ManagedEntityModel::setEntities(const std::vector<ManagedEntity> &entities)
{
    // Rows that went, from the back so positions stay valid.
    std::set<std::int64_t> wanted;
    for (const ManagedEntity &e : entities)
        wanted.insert(e.id);
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (!wanted.contains(m_rows[static_cast<size_t>(row)].id)) {
            // The begin and end calls must enclose the change to m_rows, since the proxy and the
            // view follow the rows through them.
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            endRemoveRows();
        }
    }
    // Then each position in turn: kept, moved up from further down, or new.
    for (int at = 0; at < static_cast<int>(entities.size()); ++at) {
        const ManagedEntity &e = entities[static_cast<size_t>(at)];
        // Positions before this one are settled already, so the search starts here and a match can
        // lie at this position or further down.
        const auto found = std::find_if(
            m_rows.begin() + at, m_rows.end(), [&e](const ManagedEntity &row) { return row.id == e.id; });
        if (found == m_rows.end()) {
            beginInsertRows({}, at, at);
            m_rows.insert(m_rows.begin() + at, e);
            endInsertRows();
            continue;
        }
        const int from = static_cast<int>(found - m_rows.begin());
        if (from != at) {
            // Rows move upwards here, so the destination is simply the new position; a downward
            // move would have to name the row after it.
            beginMoveRows({}, from, from, {}, at);
            // The entity is taken out before the erase, which destroys the element and invalidates
            // the iterator.
            ManagedEntity moved = std::move(*found);
            m_rows.erase(found);
            m_rows.insert(m_rows.begin() + at, std::move(moved));
            endMoveRows();
        }
        // Kept and moved rows may carry new contents; an unchanged one sends no signal and is not
        // repainted for it.
        if (m_rows[static_cast<size_t>(at)] != e) {
            m_rows[static_cast<size_t>(at)] = e;
            Q_EMIT dataChanged(index(at), index(at));
        }
    }
}

// Announces the rows whose state flipped: from {1, 2} to {2, 3}, rows 1 and 3 are told and row 2
// is not. The leading role goes along because its icon shows the selection. Ids without a row are
// kept, so a row added later under such an id appears selected.
void ManagedEntityModel::setSelectedIds(const std::set<std::int64_t> &ids)
{
    const std::set<std::int64_t> before = std::exchange(m_selected, ids);
    for (int row = 0; row < rowCount(); ++row) {
        const std::int64_t id = m_rows[static_cast<size_t>(row)].id;
        if (before.contains(id) != m_selected.contains(id))
            Q_EMIT dataChanged(index(row), index(row), {rowSelectedRole, rowLeadingRole});
    }
}

// A flat list: a valid parent is a row, and rows have no children.
int ManagedEntityModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// The portfolio part comes first, then the caller's extra text if it gives one. With neither, the
// subtitle is empty; with one, no separator appears.
QString ManagedEntityModel::subtitleOf(const ManagedEntity &e) const
{
    QStringList parts;
    if (m_look.showPortfolio)
        parts << (e.portfolioId ? m_look.onlyPortfolioText : m_look.allPortfoliosText);
    if (m_look.subtitleFor) {
        if (const std::optional<QString> extra = m_look.subtitleFor(e))
            parts << *extra;
    }
    return parts.join(QStringLiteral("  ·  "));
}

QVariant ManagedEntityModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ManagedEntity &e = m_rows[static_cast<size_t>(index.row())];
    const bool selected = m_selected.contains(e.id);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case Qt::UserRole:
        return QVariant::fromValue(e.id);
    case rowSubtitleRole:
        return subtitleOf(e);
    case rowMutedRole:
        return e.inactive;
    case rowSelectedRole:
        return selected;
    // The leading icon doubles as the select button and turns into a check mark while the row is
    // selected.
    case rowLeadingRole:
        return QVariant::fromValue(
            RowButton {kSelect, m_look.selectLabel, selected ? IconName::checkCircle : m_look.icon});
    case rowButtonsRole: {
        std::vector<RowButton> buttons;
        // The order here is the order handed to the view: the caller's actions first, then delete,
        // availability and rename. The availability icon is a pin for an entity tied to a
        // portfolio and a globe for one open to all.
        if (m_look.trailingFor) {
            for (const EntityRowAction &a : m_look.trailingFor(e))
                buttons.push_back({a.id, a.label, a.icon});
        }
        buttons.push_back({kDelete, m_look.deleteLabel, IconName::trash});
        if (m_look.showPortfolio)
            buttons.push_back(
                {kAvailableIn, m_look.availableInLabel, e.portfolioId ? IconName::pin : IconName::globe});
        buttons.push_back({kRename, m_look.renameLabel, IconName::edit});
        return QVariant::fromValue(buttons);
    }
    default:
        return {};
    }
}

// Builds the header, the optional search row and a stack of three pages, with the view reading
// through the filter. Texts are fetched once here and copied into the model's presentation.
ManagedEntityList::ManagedEntityList(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_model(new ManagedEntityModel(this))
    , m_filter(new QSortFilterProxyModel(this))
{
    const AppLocalizations &texts = l10n(this);
    m_model->setPresentation({
        .showPortfolio = m_options.showPortfolio,
        .allPortfoliosText = texts.widgetsAllPortfolios(),
        .onlyPortfolioText = texts.widgetsPortfolioOnly(m_options.activePortfolioName),
        .subtitleFor = m_options.subtitleFor,
        .trailingFor = m_options.trailingFor,
        .deleteLabel = m_options.deleteLabel,
        .availableInLabel = texts.widgetsAvailableIn(),
        .renameLabel = texts.widgetsRename(),
        .selectLabel = texts.widgetsSelect(),
        .icon = m_options.icon,
    });
    m_filter->setSourceModel(m_model);
    // The proxy filters on the display role by default, so a search looks at names and not at
    // subtitles.
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_header = new QWidget(this);
    m_header->installEventFilter(this);
    m_headerLayout = new QGridLayout(m_header);
    m_headerLayout->setContentsMargins(12, 8, 12, 8);
    m_headerLayout->setSpacing(8);
    m_count = styledLabel(QString(), "bodyMedium", "muted", m_header);
    m_count->setObjectName(QStringLiteral("entity-count"));
    m_add = new QPushButton(m_options.addLabel, m_header);
    m_add->setObjectName(QStringLiteral("entity-add"));
    m_add->setProperty("buttonStyle", QStringLiteral("tonal"));
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    outer->addWidget(m_header);

    // Without a placeholder there is no search box, which is why refresh() tests m_search before
    // reading it.
    if (m_options.searchPlaceholder) {
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("entity-search"));
        m_search->setPlaceholderText(*m_options.searchPlaceholder);
        m_search->setAccessibleName(*m_options.searchPlaceholder);
        m_search->setClearButtonEnabled(true);
        auto *searchRow = new QVBoxLayout;
        searchRow->setContentsMargins(12, 0, 12, 8);
        searchRow->addWidget(m_search);
        outer->addLayout(searchRow);
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            // Surrounding spaces are dropped so they cannot hide matching names. The filter may
            // now match nothing or something again, so refresh() must choose the page anew.
            m_filter->setFilterFixedString(text.trimmed());
            refresh();
        });
    }

    auto *divider = new QFrame(this);
    divider->setProperty("divider", true);
    divider->setFixedHeight(1);
    outer->addWidget(divider);

    m_body = new QStackedWidget(this);
    auto *empty = new QWidget(m_body);
    empty->setObjectName(QStringLiteral("entity-empty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    m_emptyIcon = new QLabel(empty);
    auto *emptyIcon = m_emptyIcon;
    emptyIcon->setFixedHeight(48);
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto *emptyTitle = styledLabel(m_options.emptyTitle, "titleMedium", nullptr, empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto *emptyHint = styledLabel(texts.widgetsEntityListEmptyHint(), "bodySmall", "muted", empty);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setFixedWidth(320);
    // A wrapped label needs more height the narrower it is; the height for its fixed width of 320
    // is reserved so that no line is cut off.
    emptyHint->setMinimumHeight(emptyHint->heightForWidth(320));
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyHint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    m_noMatch = styledLabel(QString(), "bodyMedium", "muted", m_body);
    m_noMatch->setObjectName(QStringLiteral("entity-no-match"));
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_view = new ActionListView(m_body);
    m_view->setObjectName(QStringLiteral("entity-rows"));
    m_view->setModel(m_filter);
    // refresh() picks the first two pages by number, so the empty page must stay at 0 and the
    // no-match page at 1.
    m_body->addWidget(empty);
    m_body->addWidget(m_noMatch);
    m_body->addWidget(m_view);
    outer->addWidget(m_body, 1);

    connect(m_view, &ActionListView::buttonPressed, this, &ManagedEntityList::pressButton);
    // Pressing a row outside its buttons starts a rename, just as the rename button does.
    connect(m_view, &ActionListView::rowPressed, this, [this](int row) {
        if (const auto e = entityAtViewRow(row))
            rename(*e);
    });
    // Both calls come last because they use the header pieces, the pages and the model created
    // above.
    layoutHeader(width());
    refresh();
}

ManagedEntityList::~ManagedEntityList() = default;

void ManagedEntityList::setEntities(const std::vector<ManagedEntity> &entities)
{
    // The count and the visible page depend on the rows, so refresh() has to follow the model's
    // update.
    m_model->setEntities(entities);
    refresh();
}

void ManagedEntityList::setSelectedIds(const std::set<std::int64_t> &ids)
{
    m_model->setSelectedIds(ids);
}

// The list takes the toolbar over: it becomes a child of the header, and the one before it is
// deleted. Null removes the toolbar without a replacement.
void ManagedEntityList::setToolbar(QWidget *toolbar)
{
    if (m_toolbar)
        m_toolbar->deleteLater();
    m_toolbar = toolbar;
    if (m_toolbar)
        m_toolbar->setParent(m_header);
    m_oneRow = !m_oneRow; // forces the pieces to be placed again
    layoutHeader(m_header->width());
}

bool ManagedEntityList::event(QEvent *event)
{
    // Icons take the theme's colours once the list stands in a themed window.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange) {
        const ColorScheme scheme = schemeOf(this);
        m_add->setIcon(icon(IconName::add, QColor::fromRgba(scheme.onSecondaryContainer)));
        m_emptyIcon->setPixmap(icon(m_options.icon, QColor::fromRgba(scheme.primary)).pixmap(48, 48));
    }
    return QWidget::event(event);
}

// The header's own resize is watched, as its width decides the arrangement. The event is passed
// on, so the header still handles it.
bool ManagedEntityList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::Resize)
        layoutHeader(m_header->width());
    return QWidget::eventFilter(watched, event);
}

// Places the header pieces for the width given: 480 gives one row, 479 gives two. While the
// arrangement stays the same it returns early, so dragging the window edge does not rebuild the
// layout at each step. An empty layout is filled regardless of m_oneRow, which lets the first call
// through.
void ManagedEntityList::layoutHeader(int width)
{
    const bool oneRow = width >= kOneRowWidth;
    if (oneRow == m_oneRow && m_headerLayout->count() > 0)
        return;
    m_oneRow = oneRow;
    // takeAt hands over the layout item, which must be deleted here; the widget it placed lives on
    // as a child of the header.
    while (m_headerLayout->count() > 0)
        delete m_headerLayout->takeAt(0);
    // The grid remembers stretches, and the two arrangements stretch different columns, 1 when
    // wide and 2 when narrow, so the old one must be cleared.
    for (int c = 0; c < 4; ++c)
        m_headerLayout->setColumnStretch(c, 0);
    if (oneRow) {
        m_headerLayout->addWidget(m_count, 0, 0);
        m_headerLayout->setColumnStretch(1, 1);
        if (m_toolbar)
            m_headerLayout->addWidget(m_toolbar, 0, 2, Qt::AlignRight);
        m_headerLayout->addWidget(m_add, 0, 3);
    } else {
        // Narrow: the count above, the toolbar and the add button below it.
        m_headerLayout->addWidget(m_count, 0, 0, 1, 3);
        if (m_toolbar)
            m_headerLayout->addWidget(m_toolbar, 1, 0, Qt::AlignLeft);
        m_headerLayout->addWidget(m_add, 1, 1, Qt::AlignLeft);
        m_headerLayout->setColumnStretch(2, 1);
    }
}

// Updates the count and chooses the page. The count covers all entities, not just those matching
// the search. Emptiness is tested on the model before the filter, so a list without entities shows
// the empty page even while a search is entered.
void ManagedEntityList::refresh()
{
    m_count->setText(m_options.countLabel
            ? m_options.countLabel(static_cast<qint64>(m_model->entities().size()))
            : QString::number(m_model->entities().size()));
    if (m_model->entities().empty()) {
        m_body->setCurrentIndex(0);
    } else if (m_filter->rowCount() == 0) {
        m_noMatch->setText(
            l10n(this).widgetsSearchNoMatch(m_search ? m_search->text().trimmed() : QString()));
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentWidget(m_view);
    }
}

// Translates a view row through the filter: with Food, Rent and Car filtered by "r", view row 0 is
// source row 1, Rent. A row that no longer exists gives nothing. The result is a copy, so it stays
// valid if the model changes while a dialog is open.
std::optional<ManagedEntity> ManagedEntityList::entityAtViewRow(int row) const
{
    const QModelIndex source = m_filter->mapToSource(m_filter->index(row, 0));
    if (!source.isValid())
        return std::nullopt;
    return m_model->entities()[static_cast<size_t>(source.row())];
}

// Selecting and deleting go straight to the owner's callbacks, without asking first; availability
// and rename open a menu or a dialog. Ids not known here belong to the caller's own actions.
void ManagedEntityList::pressButton(int row, const QString &id)
{
    const std::optional<ManagedEntity> e = entityAtViewRow(row);
    if (!e)
        return;
    if (id == kSelect) {
        if (m_options.onToggleSelected)
            m_options.onToggleSelected(e->id);
    } else if (id == kDelete) {
        if (m_options.onDelete)
            m_options.onDelete(*e);
    } else if (id == kAvailableIn) {
        showPortfolioMenu(*e, m_view->buttonRect(m_filter->index(row, 0), id));
    } else if (id == kRename) {
        rename(*e);
    } else if (m_options.onRowAction) {
        m_options.onRowAction(id, *e);
    }
}

// Offers both scopes with the present one ticked, and opens below the button's rectangle, given in
// viewport coordinates.
void ManagedEntityList::showPortfolioMenu(const ManagedEntity &entity, const QRect &at)
{
    const AppLocalizations &texts = l10n(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("available-in-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *all = menu->addAction(texts.widgetsAllPortfolios());
    all->setCheckable(true);
    all->setChecked(!entity.portfolioId);
    QAction *only = menu->addAction(texts.widgetsPortfolioOnly(m_options.activePortfolioName));
    only->setCheckable(true);
    only->setChecked(entity.portfolioId.has_value());
    // popup() returns at once and the choice comes later, when the entity reference may be dead,
    // so the handlers capture the id by value.
    const std::int64_t id = entity.id;
    connect(all, &QAction::triggered, this, [this, id] {
        if (m_options.onSetPortfolio)
            m_options.onSetPortfolio(id, std::nullopt);
    });
    connect(only, &QAction::triggered, this, [this, id] {
        if (m_options.onSetPortfolio)
            m_options.onSetPortfolio(id, m_options.activePortfolioId);
    });
    menu->popup(m_view->viewport()->mapToGlobal(at.bottomLeft()));
}

// Asks for a name and passes it on, trimmed, if it is not blank. The token must be checked before
// m_options is read, since the list may be destroyed while the dialog is open; after onAdd is
// awaited, no member is touched.
QCoro::Task<void> ManagedEntityList::add()
{
    const LifeGuard::Token self = m_life.token();
    // Tasks are named before they are awaited: temporaries inside a co_await
    // expression are not safe with this compiler.
    auto asking = askName(this, {.title = m_options.addLabel, .caption = m_options.nameCaption});
    const std::optional<QString> answer = co_await asking;
    if (!self)
        co_return;
    if (const std::optional<QString> name = addedName(answer); name && m_options.onAdd) {
        auto adding = m_options.onAdd(*name);
        co_await adding;
    }
}

// The entity is taken by value because the coroutine outlives the caller's copy while the dialog
// waits. The answer is compared with the name as it was when the dialog opened, and an unchanged
// or blank one does not reach onRename.
QCoro::Task<void> ManagedEntityList::rename(ManagedEntity entity)
{
    const LifeGuard::Token self = m_life.token();
    auto asking = askName(
        this, {.title = m_options.renameTitle, .initial = entity.name, .caption = m_options.nameCaption});
    const std::optional<QString> answer = co_await asking;
    if (!self)
        co_return;
    if (const std::optional<QString> name = renamedName(entity.name, answer); name && m_options.onRename) {
        auto renaming = m_options.onRename(entity.id, *name);
        co_await renaming;
    }
}

} // namespace tl::design
