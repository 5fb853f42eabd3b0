#include "tl_ui_accounts/grouped_accounts_view.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace tl::ui {
namespace {

const QString kMime = QStringLiteral("application/x-tillora-account-list");
constexpr int kButton = 28;
constexpr int kIcon = 18;

enum Role { rowRole = Qt::UserRole + 1 };

QString amountOf(const MoneyStyle &style, const Decimal &amount)
{
    return style.format(amount);
}

QString unratedText(
    const AppLocalizations &texts, const AccountsLedger &ledger, const QSet<std::int64_t> &ids)
{
    if (ids.isEmpty())
        return {};
    QList<std::int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList codes;
    for (std::int64_t id : sorted) {
        const auto c = ledger.currencies.constFind(id);
        codes << (c == ledger.currencies.cend() ? QStringLiteral("?") : c->code);
    }
    return texts.accountsIncompleteRate(codes.join(QStringLiteral(", ")));
}

QStringList buttonsOf(const GroupedRow &row)
{
    QStringList out;
    if (row.hasLogin)
        out << QStringLiteral("login");
    out << QStringLiteral("edit") << QStringLiteral("delete") << QStringLiteral("menu");
    return out;
}

int heightOf(const GroupedRow &row, bool compact)
{
    switch (row.kind) {
    case GroupedRow::Kind::header:
        return compact ? 32 : 40;
    case GroupedRow::Kind::account:
        if (compact)
            return 36;
        return std::max(row.subtitle.isEmpty() ? 52 : 60, 24 + 18 * int(row.figures.size() + 1));
    case GroupedRow::Kind::total:
        return (compact ? 30 : 38) + (row.unrated.isEmpty() ? 0 : 18);
    case GroupedRow::Kind::noMatch:
        return 56;
    case GroupedRow::Kind::footer:
        return (compact ? 26 : 30) + (row.unrated.isEmpty() ? 0 : 18);
    }
    return 32;
}

class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(bool compact, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_compact(compact)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const auto *row = index.data(rowRole).value<const GroupedRow *>();
        return {200, row ? heightOf(*row, m_compact) : 32};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *row = index.data(rowRole).value<const GroupedRow *>();
        if (!row)
            return;
        const design::ColorScheme scheme = design::schemeOf(option.widget);
        const QColor onSurface = QColor::fromRgba(scheme.onSurface);
        const QColor muted = QColor::fromRgba(scheme.onSurfaceVariant);
        const QColor error = QColor::fromRgba(scheme.error);
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused = selected && option.widget && option.widget->hasFocus();
        QRect r = option.rect.adjusted(8, 0, -8, 0);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account) {
            if (selected)
                p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
            if (focused) {
                p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
                p->drawRect(option.rect.adjusted(1, 1, -1, -1));
            }
        }
        QFont base = option.font;
        const auto amountColor = [&](bool negative) { return negative ? error : onSurface; };
        switch (row->kind) {
        case GroupedRow::Kind::header: {
            const QIcon chevron = design::icon(
                row->collapsed ? design::IconName::chevronRight : design::IconName::arrowDown, muted);
            chevron.paint(p, QRect(r.left(), r.center().y() - 10, 20, 20));
            QFont bold = base;
            bold.setBold(true);
            p->setFont(bold);
            int right = r.right();
            if (row->hasMenu) {
                design::icon(design::IconName::more, muted).paint(p, menuRect(option.rect));
                right = menuRect(option.rect).left() - 4;
            }
            const int amountWidth = QFontMetrics(bold).horizontalAdvance(row->amount) + 4;
            p->setPen(amountColor(row->negative));
            p->drawText(QRect(right - amountWidth, r.top(), amountWidth, r.height()),
                Qt::AlignVCenter | Qt::AlignRight, row->amount);
            const QRect nameBox(
                r.left() + 26, r.top(), std::max(0, right - amountWidth - r.left() - 90), r.height());
            p->setPen(onSurface);
            const QString name = QFontMetrics(bold).elidedText(row->title, Qt::ElideRight, nameBox.width());
            p->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, name);
            p->setFont(base);
            p->setPen(QColor::fromRgba(scheme.outline));
            p->drawText(QRect(nameBox.left() + QFontMetrics(bold).horizontalAdvance(name) + 6, r.top(), 60,
                            r.height()),
                Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("(%1)").arg(row->count));
            break;
        }
        case GroupedRow::Kind::account: {
            if (row->account && row->account->isClosed)
                p->setOpacity(0.55);
            if (m_compact) {
                const QFontMetrics fm(base);
                const int amountWidth = fm.horizontalAdvance(row->amount);
                p->setPen(onSurface);
                if (amountWidth + 140 > r.width()) {
                    p->drawText(QRect(r.left(), r.top() + 2, r.width(), r.height() / 2),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(row->title, Qt::ElideRight, r.width()));
                    p->setPen(amountColor(row->negative));
                    p->drawText(QRect(r.left(), r.center().y(), r.width(), r.height() / 2),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(row->amount, Qt::ElideRight, r.width()));
                } else {
                    p->drawText(QRect(r.left(), r.top(), r.width() - amountWidth - 8, r.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(row->title, Qt::ElideRight, r.width() - amountWidth - 8));
                    p->setPen(amountColor(row->negative));
                    p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, row->amount);
                }
                break;
            }
            // The avatar with the name's first character.
            const QRect avatar(r.left(), r.center().y() - 16, 32, 32);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(scheme.primaryContainer));
            p->drawEllipse(avatar);
            p->setPen(QColor::fromRgba(scheme.onPrimaryContainer));
            const QString initial = row->title.isEmpty() ? QStringLiteral("?") : row->title.left(1).toUpper();
            p->drawText(avatar, Qt::AlignCenter, initial);

            const QStringList buttons = buttonsOf(*row);
            const int buttonsLeft = r.right() - int(buttons.size()) * kButton;
            for (qsizetype i = 0; i < buttons.size(); ++i) {
                const design::IconName icon = buttons[i] == QLatin1String("login") ? design::IconName::globe
                    : buttons[i] == QLatin1String("edit")                          ? design::IconName::edit
                    : buttons[i] == QLatin1String("delete")                        ? design::IconName::trash
                                                                                   : design::IconName::more;
                const QRect b(buttonsLeft + int(i) * kButton, r.center().y() - kButton / 2, kButton, kButton);
                design::icon(icon, muted).paint(p, b.adjusted(5, 5, -5, -5));
            }
            // The figures, right-aligned before the buttons; shrunk rather than wrapped.
            QFont title = base;
            title.setPointSizeF(base.pointSizeF() * 1.15);
            QFont small = base;
            small.setPointSizeF(base.pointSizeF() * 0.9);
            const int lines = int(row->figures.size()) + 1;
            const int figuresWidth = std::max(80, (buttonsLeft - r.left()) / 2);
            int y = r.center().y() - lines * 9;
            const auto figure = [&](const QString &text, const QFont &font, const QColor &color) {
                QFont f = font;
                const int needed = QFontMetrics(f).horizontalAdvance(text);
                if (needed > figuresWidth && needed > 0)
                    f.setPointSizeF(std::max(6.0, f.pointSizeF() * figuresWidth / needed));
                p->setFont(f);
                p->setPen(color);
                p->drawText(QRect(buttonsLeft - 6 - figuresWidth, y, figuresWidth, 18),
                    Qt::AlignRight | Qt::AlignVCenter, text);
                y += 18;
            };
            figure(row->amount, title, amountColor(row->negative));
            for (const QString &line : row->figures)
                figure(line, small, QColor::fromRgba(scheme.outline));

            const int textLeft = avatar.right() + 12;
            const int textWidth = std::max(0, buttonsLeft - 12 - figuresWidth - textLeft);
            p->setFont(base);
            p->setPen(onSurface);
            QString name = row->title;
            if (row->imported > 0)
                name += QStringLiteral(" (%1)").arg(row->imported);
            const int nameTop = row->subtitle.isEmpty() ? r.top() : r.top() + 4;
            const int nameHeight = row->subtitle.isEmpty() ? r.height() : r.height() / 2 - 4;
            p->drawText(QRect(textLeft, nameTop, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(base).elidedText(name, Qt::ElideRight, textWidth));
            if (!row->subtitle.isEmpty()) {
                p->setFont(small);
                p->setPen(QColor::fromRgba(scheme.outline));
                p->drawText(QRect(textLeft, r.center().y(), textWidth, r.height() / 2 - 4),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(row->subtitle, Qt::ElideRight, textWidth));
            }
            break;
        }
        case GroupedRow::Kind::total:
        case GroupedRow::Kind::footer: {
            QFont label = base;
            label.setBold(row->bold);
            p->setFont(label);
            const int lineHeight = row->unrated.isEmpty() ? r.height() : r.height() - 18;
            p->setPen(onSurface);
            p->drawText(QRect(r.left(), r.top(), r.width() / 2, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                row->title);
            p->setPen(amountColor(row->negative));
            p->drawText(QRect(r.left(), r.top(), r.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                row->amount);
            if (!row->unrated.isEmpty()) {
                QFont mark = base;
                mark.setPointSizeF(base.pointSizeF() * 0.85);
                mark.setUnderline(true);
                p->setFont(mark);
                p->setPen(error);
                p->drawText(QRect(r.left(), r.top() + lineHeight, r.width(), 18),
                    Qt::AlignLeft | Qt::AlignTop, row->unrated);
            }
            if (row->kind == GroupedRow::Kind::total || row->key == QLatin1String("f:divider")) {
                p->setPen(QColor::fromRgba(scheme.outlineVariant));
                p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
            }
            break;
        }
        case GroupedRow::Kind::noMatch:
            p->setPen(muted);
            p->drawText(option.rect, Qt::AlignCenter, row->title);
            break;
        }
        p->restore();
    }

    static QRect menuRect(const QRect &rowRect)
    {
        return QRect(rowRect.right() - 8 - kButton, rowRect.center().y() - kButton / 2, kButton, kButton)
            .adjusted(5, 5, -5, -5);
    }

private:
    bool m_compact;
};

} // namespace

QString maskAccountNumber(const QString &number)
{
    const QString dots = QStringLiteral("••••");
    return number.size() > 4 ? dots + number.right(4) : dots;
}

std::optional<QString> resolveLoginUrl(const LedgerAccount &account, const LedgerBank *bank)
{
    const QString own = account.loginUrl.value_or(QString()).trimmed();
    if (!own.isEmpty())
        return own;
    if (bank && !bank->website.trimmed().isEmpty())
        return bank->website.trimmed();
    return std::nullopt;
}

std::vector<GroupedRow> groupedRows(const AccountsLedger &ledger, const QList<AccountSection> &sections,
    const std::set<QString> &collapsed, const AppLocalizations &texts, const GroupedRowsOptions &options)
{
    std::vector<GroupedRow> rows;
    bool anyShown = false;
    for (const AccountSection &s : sections)
        anyShown = anyShown || !s.shown.isEmpty();
    const bool noMatch = !anyShown && options.noMatchText;
    if (noMatch) {
        rows.push_back(
            {.kind = GroupedRow::Kind::noMatch, .key = QStringLiteral("n:"), .title = *options.noMatchText});
    } else {
        for (const AccountSection &s : sections) {
            const bool all = s.key == QLatin1String("all");
            const bool isCollapsed = !all && collapsed.contains(s.key);
            const MoneyStyle style = ledger.sectionStyle(s);
            const QString total = s.mixed ? texts.dashMixedCurrencies() : amountOf(style, s.total);
            if (!all)
                rows.push_back({.kind = GroupedRow::Kind::header,
                    .key = QStringLiteral("h:") + s.key,
                    .sectionKey = s.key,
                    .title = s.name,
                    .amount = total,
                    .negative = !s.mixed && s.total.isNegative(),
                    .count = int(s.shown.size()),
                    .collapsed = isCollapsed,
                    .group = s.group,
                    .hasMenu = options.headerMenus && s.group.has_value()});
            if (isCollapsed)
                continue;
            for (const LedgerAccount &a : s.shown) {
                GroupedRow row {.kind = GroupedRow::Kind::account,
                    .key = QStringLiteral("r:%1").arg(a.id),
                    .sectionKey = s.key,
                    .title = a.name,
                    .account = a};
                const Decimal balance = ledger.balanceOf(a);
                const MoneyStyle own = ledger.styleOf(a);
                row.amount = amountOf(own, balance);
                row.negative = balance.isNegative();
                row.imported = ledger.importedCounts.value(a.id);
                const LedgerBank *bank = nullptr;
                if (a.bankId)
                    if (const auto b = ledger.banks.constFind(*a.bankId); b != ledger.banks.cend())
                        bank = &*b;
                if (!options.compact) {
                    QStringList subtitle;
                    if (bank)
                        subtitle << bank->name;
                    if (!a.number.isEmpty())
                        subtitle << maskAccountNumber(a.number);
                    row.subtitle = subtitle.join(QStringLiteral(" · "));
                    row.hasLogin = resolveLoginUrl(a, bank).has_value();
                    if (const auto cash = ledger.cashBalances.constFind(a.id);
                        cash != ledger.cashBalances.cend())
                        row.figures << texts.accountsCashLine(amountOf(own, *cash));
                    if (options.showAvailable)
                        if (const auto available = availableBalance(balance, a.balanceLimit))
                            row.figures << texts.accountsAvailableLine(amountOf(own, *available));
                    if (ledger.showsEquivalent(a))
                        row.figures << texts.accountsEquivalentLine(
                            amountOf(ledger.figureStyle(), ledger.summary.equivalents.value(a.id)));
                }
                rows.push_back(std::move(row));
            }
            if (!all)
                rows.push_back({.kind = GroupedRow::Kind::total,
                    .key = QStringLiteral("t:") + s.key,
                    .sectionKey = s.key,
                    .title = texts.accountsTotal(),
                    .amount = total,
                    .negative = !s.mixed && s.total.isNegative(),
                    .bold = true,
                    .unrated = unratedText(texts, ledger, s.unratedCurrencyIds),
                    .group = s.group});
        }
    }
    const MoneyStyle figures = ledger.figureStyle();
    const NetWorthSummary &sum = ledger.summary;
    if (sum.total) {
        rows.push_back({.kind = GroupedRow::Kind::footer,
            .key = QStringLiteral("f:assets"),
            .title = texts.accountsAssets(),
            .amount = amountOf(figures, sum.assets),
            .negative = sum.assets.isNegative()});
        rows.push_back({.kind = GroupedRow::Kind::footer,
            .key = QStringLiteral("f:liabilities"),
            .title = texts.accountsLiabilities(),
            .amount = amountOf(figures, sum.liabilities),
            .negative = sum.liabilities.isNegative()});
    }
    rows.push_back({.kind = GroupedRow::Kind::footer,
        .key = QStringLiteral("f:total"),
        .title = texts.accountsTotal(),
        .amount = sum.total ? amountOf(figures, *sum.total) : texts.dashMixedCurrencies(),
        .negative = sum.total && sum.total->isNegative(),
        .bold = true,
        .unrated = sum.converted ? unratedText(texts, ledger, sum.unratedCurrencyIds) : QString()});
    return rows;
}

// ---- the model ------------------------------------------------------------------

GroupedAccountsModel::GroupedAccountsModel(QObject *parent)
    : KeyedRows([](const GroupedRow &r) { return r.key; }, parent)
{
}

const GroupedRow *GroupedAccountsModel::rowAt(int row) const
{
    return row >= 0 && row < rowCount() ? &rows()[std::size_t(row)] : nullptr;
}

QVariant GroupedAccountsModel::data(const QModelIndex &index, int role) const
{
    const GroupedRow *row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->title;
    case Qt::AccessibleTextRole:
        return row->kind == GroupedRow::Kind::account ? row->title
                                                      : row->title + QLatin1Char(' ') + row->amount;
    case rowRole:
        return QVariant::fromValue(row);
    default:
        return {};
    }
}

Qt::ItemFlags GroupedAccountsModel::flags(const QModelIndex &index) const
{
    const GroupedRow *row = rowAt(index.row());
    if (!row)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    const bool all = row->sectionKey == QLatin1String("all");
    if (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account)
        f |= Qt::ItemIsSelectable;
    if (row->kind == GroupedRow::Kind::account && onAccountDrop && !all)
        f |= Qt::ItemIsDragEnabled;
    if (row->kind == GroupedRow::Kind::header && row->group && onGroupDrop)
        f |= Qt::ItemIsDragEnabled;
    if ((onAccountDrop || onGroupDrop) && !all
        && (row->kind == GroupedRow::Kind::header || row->kind == GroupedRow::Kind::account
            || row->kind == GroupedRow::Kind::total))
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList GroupedAccountsModel::mimeTypes() const
{
    return {kMime};
}

QMimeData *GroupedAccountsModel::mimeData(const QModelIndexList &indexes) const
{
    for (const QModelIndex &index : indexes) {
        const GroupedRow *row = rowAt(index.row());
        if (!row)
            continue;
        auto *data = new QMimeData;
        if (row->kind == GroupedRow::Kind::account && row->account)
            data->setData(kMime, QStringLiteral("a:%1").arg(row->account->id).toUtf8());
        else if (row->kind == GroupedRow::Kind::header && row->group)
            data->setData(kMime, QStringLiteral("g:%1").arg(row->group->id).toUtf8());
        else {
            delete data;
            continue;
        }
        data->setText(row->title);
        return data;
    }
    return nullptr;
}

const GroupedRow *GroupedAccountsModel::target(int row, const QModelIndex &parent) const
{
    if (parent.isValid())
        return rowAt(parent.row());
    return rowAt(row);
}

bool GroupedAccountsModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) const
{
    const GroupedRow *zone = target(row, parent);
    if (!data || !zone || zone->sectionKey == QLatin1String("all"))
        return false;
    const QString payload = QString::fromUtf8(data->data(kMime));
    const std::int64_t id = payload.mid(2).toLongLong();
    if (payload.startsWith(QLatin1String("a:"))) {
        if (!onAccountDrop)
            return false;
        if (zone->kind == GroupedRow::Kind::account)
            return zone->account && zone->account->id != id; // a row never takes itself
        return zone->kind == GroupedRow::Kind::header || zone->kind == GroupedRow::Kind::total;
    }
    if (payload.startsWith(QLatin1String("g:"))) {
        if (!onGroupDrop || zone->kind != GroupedRow::Kind::header)
            return false;
        return !zone->group || zone->group->id != id;
    }
    return false;
}

bool GroupedAccountsModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const GroupedRow zone = *target(row, parent);
    const QString payload = QString::fromUtf8(data->data(kMime));
    const std::int64_t id = payload.mid(2).toLongLong();
    if (payload.startsWith(QLatin1String("a:"))) {
        for (const GroupedRow &r : rows())
            if (r.account && r.account->id == id) {
                const std::optional<std::int64_t> before
                    = zone.kind == GroupedRow::Kind::account && zone.account
                    ? std::optional<std::int64_t>(zone.account->id)
                    : std::nullopt;
                onAccountDrop(*r.account, zone.sectionKey, before);
                break;
            }
    } else {
        for (const GroupedRow &r : rows())
            if (r.kind == GroupedRow::Kind::header && r.group && r.group->id == id) {
                onGroupDrop(
                    *r.group, zone.group ? std::optional<std::int64_t>(zone.group->id) : std::nullopt);
                break;
            }
    }
    // Nothing moves here: the rows follow the next read.
    return false;
}

// ---- the view -------------------------------------------------------------------

GroupedAccountsList::GroupedAccountsList(Options options, QWidget *parent)
    : QListView(parent)
    , m_options(std::move(options))
    , m_model(new GroupedAccountsModel(this))
{
    setObjectName(QStringLiteral("grouped-accounts"));
    setModel(m_model);
    setItemDelegate(new RowDelegate(m_options.compact, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(true);
    setDropIndicatorShown(true);
    setAccessibleName(QStringLiteral("grouped accounts"));
}

void GroupedAccountsList::showRows(std::vector<GroupedRow> rows)
{
    m_model->setRows(std::move(rows));
    doItemsLayout();
    updateGeometry();
}

QString GroupedAccountsList::cursorKey() const
{
    const GroupedRow *row = m_model->rowAt(currentIndex().row());
    return row && currentIndex().isValid() ? row->key : QString();
}

int GroupedAccountsList::contentHeight() const
{
    int h = 0;
    for (const GroupedRow &r : m_model->rows())
        h += heightOf(r, m_options.compact);
    return h;
}

QSize GroupedAccountsList::sizeHint() const
{
    return {QListView::sizeHint().width(), contentHeight() + 4};
}

QRect GroupedAccountsList::buttonRect(int row, const QString &action) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r)
        return {};
    const QRect rect = visualRect(m_model->index(row));
    if (r->kind == GroupedRow::Kind::header)
        return action == QLatin1String("menu") && r->hasMenu ? RowDelegate::menuRect(rect) : QRect();
    if (r->kind != GroupedRow::Kind::account || m_options.compact)
        return {};
    const QStringList buttons = buttonsOf(*r);
    const qsizetype at = buttons.indexOf(action);
    if (at < 0)
        return {};
    const QRect inner = rect.adjusted(8, 0, -8, 0);
    const int left = inner.right() - int(buttons.size()) * kButton;
    return {left + int(at) * kButton, inner.center().y() - kButton / 2, kButton, kButton};
}

QRect GroupedAccountsList::unratedRect(int row) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r || r->unrated.isEmpty())
        return {};
    const QRect rect = visualRect(m_model->index(row)).adjusted(8, 0, -8, 0);
    return {rect.left(), rect.bottom() - 18, QFontMetrics(font()).horizontalAdvance(r->unrated) + 8, 18};
}

QList<int> GroupedAccountsList::stops() const
{
    QList<int> out;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const GroupedRow::Kind kind = m_model->rows()[std::size_t(i)].kind;
        if (kind == GroupedRow::Kind::header || kind == GroupedRow::Kind::account)
            out << i;
    }
    return out;
}

void GroupedAccountsList::moveTo(int row)
{
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    scrollTo(index);
}

void GroupedAccountsList::toggle(const GroupedRow &header)
{
    if (m_options.setCollapsed && header.sectionKey != QLatin1String("all"))
        m_options.setCollapsed(header.sectionKey, !header.collapsed);
}

void GroupedAccountsList::keyPressEvent(QKeyEvent *event)
{
    const QList<int> all = stops();
    const int key = event->key();
    const bool arrows = key == Qt::Key_Up || key == Qt::Key_Down;
    if (all.isEmpty()
        || !(arrows || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Left
            || key == Qt::Key_Right)) {
        QListView::keyPressEvent(event);
        return;
    }
    const int at = all.indexOf(currentIndex().isValid() ? currentIndex().row() : -1);
    if (arrows) {
        const int next = at < 0 ? 0 : std::clamp(at + (key == Qt::Key_Down ? 1 : -1), 0, int(all.size()) - 1);
        moveTo(all[next]);
        event->accept();
        return;
    }
    if (at < 0) {
        event->ignore();
        return;
    }
    const GroupedRow row = m_model->rows()[std::size_t(all[at])];
    event->accept();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (row.kind == GroupedRow::Kind::account && row.account && m_options.openRegister)
            m_options.openRegister(*row.account);
        else if (row.kind == GroupedRow::Kind::header)
            toggle(row);
        return;
    }
    if (row.sectionKey == QLatin1String("all"))
        return;
    const int header = m_model->rowOf(QStringLiteral("h:") + row.sectionKey);
    if (key == Qt::Key_Left) {
        if (header >= 0 && m_options.setCollapsed) {
            m_options.setCollapsed(row.sectionKey, true);
            const int after = m_model->rowOf(QStringLiteral("h:") + row.sectionKey);
            if (after >= 0)
                moveTo(after);
        }
        return;
    }
    if (m_options.setCollapsed)
        m_options.setCollapsed(row.sectionKey, false);
}

void GroupedAccountsList::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = indexAt(event->position().toPoint()).row();
    m_pressedAction.clear();
    const GroupedRow *row = m_model->rowAt(m_pressedRow);
    if (row) {
        for (const char *action : {"login", "edit", "delete", "menu"})
            if (buttonRect(m_pressedRow, QString::fromLatin1(action)).contains(event->position().toPoint()))
                m_pressedAction = QString::fromLatin1(action);
        if (unratedRect(m_pressedRow).contains(event->position().toPoint()))
            m_pressedAction = QStringLiteral("unrated");
    }
    setFocus(Qt::MouseFocusReason);
    QListView::mousePressEvent(event);
}

void GroupedAccountsList::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    const int rowIndex = indexAt(event->position().toPoint()).row();
    if (event->button() != Qt::LeftButton || rowIndex != m_pressedRow || rowIndex < 0)
        return;
    const GroupedRow row = m_model->rows()[std::size_t(rowIndex)];
    const QPoint global = event->globalPosition().toPoint();
    if (m_pressedAction == QLatin1String("unrated")) {
        if (m_options.openCurrencySettings)
            m_options.openCurrencySettings();
        return;
    }
    if (row.kind == GroupedRow::Kind::header) {
        if (m_pressedAction == QLatin1String("menu") && m_options.onHeaderMenu)
            m_options.onHeaderMenu(row.sectionKey, global);
        else
            toggle(row);
        return;
    }
    if (row.kind != GroupedRow::Kind::account || !row.account)
        return;
    if (!m_pressedAction.isEmpty() && m_options.onRowButton)
        m_options.onRowButton(*row.account, m_pressedAction, global);
    else if (m_options.onRowClicked)
        m_options.onRowClicked(*row.account);
    else if (m_options.openRegister)
        m_options.openRegister(*row.account);
}

bool GroupedAccountsList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = indexAt(help->pos()).row();
        const AppLocalizations &texts = l10n(this);
        const std::pair<const char *, QString> tips[]
            = {{"login", texts.accountsOpenLogin()}, {"edit", texts.accountsEditAccount()},
                {"delete", texts.accountsDeleteAccount()}, {"menu", texts.widgetsMoreActions()}};
        for (const auto &[action, tip] : tips)
            if (buttonRect(row, QString::fromLatin1(action)).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), tip, this);
                return true;
            }
        QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

} // namespace tl::ui
