#include "tl_ui_accounts/grouped_accounts_view.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QDrag>
#include <QDragMoveEvent>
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
// Empty room under the last line, so the page's floating button covers nothing.
constexpr int kFabRoom = 88;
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

struct Fonts {
    QFont base, title, small;
};

Fonts fontsOf(const QFont &base)
{
    Fonts f {base, base, base};
    f.title.setPointSizeF(base.pointSizeF() * 1.15);
    f.small.setPointSizeF(base.pointSizeF() * 0.9);
    return f;
}

// The laid-out width of a text on one line.
int naturalWidth(const QString &text, const QFont &font)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// One drawn line of an account's figures.
struct PlacedLine {
    QRect rect;
    QString text;
    QFont font;
    bool balance = false;
};

// Where everything of an account row goes, for its width; the paint, the
// size and the hit tests all read the same layout.
struct AccountLayout {
    bool stacked = false;
    int height = 56;
    QRect avatar, name, subtitle, reveal;
    QList<PlacedLine> figures;
    QList<std::pair<QString, QRect>> buttons;
};

constexpr int kTile = 56;
constexpr int kTrailingButton = 26; // an 18 px icon and 4 of margin each side
constexpr int kStackedButton = 40;

AccountLayout layoutAccount(const GroupedRow &row, const QRect &rect, const Fonts &f, bool revealed)
{
    AccountLayout out;
    struct Line {
        QString text, amount;
        const QFont *font;
    };
    QList<Line> lines {{row.amount, row.amount, &f.title}};
    for (const GroupedFigure &g : row.figures)
        lines.push_back({g.text, g.amount, &f.small});
    int figuresHeight = 0;
    int widest = 0;
    for (const Line &l : lines) {
        figuresHeight += QFontMetrics(*l.font).height();
        widest = std::max(widest, naturalWidth(l.text, *l.font));
    }
    const QStringList buttons = buttonsOf(row);
    const int k = int(buttons.size());
    const int width = rect.width();
    out.stacked = row.imported > 0 || row.hasAvailable || figuresHeight > kTile - 4
        || widest + 4 + k * kTrailingButton + 56 > width - 32;
    const bool hasSubtitle = !row.bankName.isEmpty() || !row.number.isEmpty();
    const QRect inner = rect.adjusted(16, 0, -16, 0);
    const int textLeft = inner.left() + 56;
    int right = inner.right() + 1;
    const int buttonWidth = out.stacked ? kStackedButton : kTrailingButton;
    QList<std::pair<QString, int>> buttonLefts;
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        const int w = buttons[i] == QLatin1String("menu") ? kTrailingButton : buttonWidth;
        right -= w;
        buttonLefts.prepend({buttons[i], right});
    }
    const int figuresRight = right - 4;

    // The figure lines, each on one line; in the stacked layout a line too
    // wide for its box is cut at its amount and each part shrunk to fit.
    int box = widest;
    QList<PlacedLine> placed;
    if (out.stacked) {
        int reserve = 48;
        if (row.imported >= 1)
            reserve = std::max(reserve, naturalWidth(QStringLiteral(" (%1)").arg(row.imported), f.base) + 1);
        const int w = inner.width() - 56;
        const int room = std::max(0, w - 4 - (k - 1) * kStackedButton - kTrailingButton - reserve);
        box = std::min(room, widest);
    }
    for (const Line &l : lines) {
        const auto fitted = [&](const QString &text) {
            QFont font = *l.font;
            const int needed = naturalWidth(text, font);
            if (needed > box && needed > 0 && box > 0)
                font.setPointSizeF(std::max(4.0, font.pointSizeF() * box / needed));
            placed.push_back({QRect(0, 0, box, QFontMetrics(font).height()), text, font, l.font == &f.title});
        };
        const qsizetype at = l.amount.isEmpty() ? -1 : l.text.indexOf(l.amount);
        if (!out.stacked || at < 0 || naturalWidth(l.text, *l.font) <= box) {
            fitted(l.text);
            continue;
        }
        const QString before = l.text.left(at).trimmed();
        const QString after = l.text.mid(at + l.amount.size()).trimmed();
        if (!before.isEmpty())
            fitted(before);
        fitted(l.amount);
        if (!after.isEmpty())
            fitted(after);
    }
    int placedHeight = 0;
    for (const PlacedLine &p : placed)
        placedHeight += p.rect.height();
    if (out.stacked)
        out.height = std::max(hasSubtitle ? 72 : kTile, placedHeight + 12);
    else
        out.height = std::max(hasSubtitle ? 64 : kTile, placedHeight + 8);

    const int top = rect.top();
    const int h = std::max(out.height, rect.height() > 0 ? rect.height() : 0);
    const int cy = top + h / 2;
    out.avatar = QRect(inner.left(), cy - 20, 40, 40);
    for (const auto &[name, left] : buttonLefts) {
        const int w = name == QLatin1String("menu") ? kTrailingButton : buttonWidth;
        out.buttons.push_back({name, QRect(left, cy - kTrailingButton / 2, w, kTrailingButton)});
    }
    int y = cy - placedHeight / 2;
    for (PlacedLine &p : placed) {
        p.rect.moveTo(figuresRight - box, y);
        y += p.rect.height();
        out.figures.push_back(p);
    }
    const int nameRight = (box > 0 ? figuresRight - box : figuresRight) - (out.stacked ? 8 : 16);
    const int nameWidth = std::max(0, nameRight - textLeft);
    const int lineHeight = QFontMetrics(f.base).height();
    if (hasSubtitle) {
        out.name = QRect(textLeft, cy - lineHeight - 1, nameWidth, lineHeight);
        out.subtitle = QRect(textLeft, cy + 1, nameWidth, QFontMetrics(f.small).height());
        if (!row.number.isEmpty()) {
            // The eye follows the number, which follows the bank's name.
            const QString number = revealed ? row.number : maskAccountNumber(row.number);
            const QString sep = row.bankName.isEmpty() ? QString() : QStringLiteral(" · ");
            const int tail = naturalWidth(sep + number, f.small) + 4 + 14;
            // A pixel or two spare: widths measured apart do not always add up.
            const int bank = std::min(naturalWidth(row.bankName, f.small) + 2, std::max(0, nameWidth - tail));
            const int x = std::min(textLeft + bank + tail - 14, textLeft + std::max(0, nameWidth - 14));
            out.reveal = QRect(x, out.subtitle.center().y() - 7, 14, 14);
        }
    } else {
        out.name = QRect(textLeft, cy - lineHeight / 2, nameWidth, lineHeight);
    }
    return out;
}

int heightOf(const GroupedRow &row, bool compact, int width, const QFont &font)
{
    switch (row.kind) {
    case GroupedRow::Kind::header:
        return compact ? 32 : 40;
    case GroupedRow::Kind::account:
        if (compact)
            return 36;
        return layoutAccount(row, QRect(0, 0, width, 0), fontsOf(font), false).height;
    case GroupedRow::Kind::total:
        return (compact ? 30 : 38) + (row.unrated.isEmpty() ? 0 : 18);
    case GroupedRow::Kind::noMatch:
        return 56;
    case GroupedRow::Kind::footer:
        return (compact ? 26 : 30) + (row.unrated.isEmpty() ? 0 : 18);
    case GroupedRow::Kind::spacer:
        return kFabRoom;
    }
    return 32;
}

class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(bool compact, GroupedAccountsList *list)
        : QStyledItemDelegate(list)
        , m_compact(compact)
        , m_list(list)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto *row = index.data(rowRole).value<const GroupedRow *>();
        const int width = m_list->viewport()->width();
        return {width, row ? m_list->rowHeight(*row, option.font) : 32};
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
        // What is being dragged stays in place, faded.
        if (index.row() == m_list->draggedRow())
            p->setOpacity(0.4);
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
                p->setOpacity(p->opacity() * 0.55);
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
            const Fonts fonts = fontsOf(base);
            const bool revealed = row->account && m_list->isRevealed(row->account->id);
            const AccountLayout layout = layoutAccount(*row, option.rect, fonts, revealed);
            // The avatar with the name's first character.
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(scheme.primaryContainer));
            p->drawEllipse(layout.avatar);
            p->setPen(QColor::fromRgba(scheme.onPrimaryContainer));
            const QString initial = row->title.isEmpty() ? QStringLiteral("?") : row->title.left(1).toUpper();
            p->drawText(layout.avatar, Qt::AlignCenter, initial);
            for (const auto &[action, b] : layout.buttons) {
                const design::IconName icon = action == QLatin1String("login") ? design::IconName::globe
                    : action == QLatin1String("edit")                          ? design::IconName::edit
                    : action == QLatin1String("delete")                        ? design::IconName::trash
                                                                               : design::IconName::more;
                design::icon(icon, muted)
                    .paint(p, QRect(b.center().x() - kIcon / 2, b.center().y() - kIcon / 2, kIcon, kIcon));
            }
            for (const PlacedLine &line : layout.figures) {
                p->setFont(line.font);
                p->setPen(line.balance ? amountColor(row->negative) : QColor::fromRgba(scheme.outline));
                p->drawText(line.rect, Qt::AlignRight | Qt::AlignVCenter, line.text);
            }
            // The name, and the imported count, which is never cut.
            p->setFont(base);
            p->setPen(layout.stacked ? (selected ? QColor::fromRgba(scheme.primary) : muted) : onSurface);
            const QFontMetrics fm(base);
            const QString count = row->imported > 0 ? QStringLiteral(" (%1)").arg(row->imported) : QString();
            const int countWidth = fm.horizontalAdvance(count);
            const QString name
                = fm.elidedText(row->title, Qt::ElideRight, std::max(0, layout.name.width() - countWidth));
            p->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter, name + count);
            if (!layout.subtitle.isEmpty()) {
                p->setFont(fonts.small);
                p->setPen(QColor::fromRgba(scheme.outline));
                const QFontMetrics sm(fonts.small);
                QString line = row->bankName;
                const QString number = row->number.isEmpty() ? QString()
                    : revealed                               ? row->number
                                                             : maskAccountNumber(row->number);
                const QString tail
                    = (row->bankName.isEmpty() || number.isEmpty() ? QString() : QStringLiteral(" · "))
                    + number;
                const int room = layout.reveal.isNull()
                    ? layout.subtitle.width()
                    : std::max(0, layout.reveal.left() - 4 - layout.subtitle.left());
                const int bankRoom = std::max(0, room - sm.horizontalAdvance(tail));
                line = sm.elidedText(row->bankName, Qt::ElideRight, bankRoom) + tail;
                p->drawText(layout.subtitle.adjusted(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(line, Qt::ElideRight, room));
                if (!layout.reveal.isNull())
                    design::icon(
                        revealed ? design::IconName::visibilityOff : design::IconName::visibility, muted)
                        .paint(p, layout.reveal);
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
        case GroupedRow::Kind::spacer:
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
    GroupedAccountsList *m_list;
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
                    if (bank)
                        row.bankName = bank->name;
                    row.number = a.number;
                    row.hasLogin = resolveLoginUrl(a, bank).has_value();
                    if (const auto cash = ledger.cashBalances.constFind(a.id);
                        cash != ledger.cashBalances.cend()) {
                        const QString amount = amountOf(own, *cash);
                        row.figures.push_back({texts.accountsCashLine(amount), amount});
                    }
                    if (options.showAvailable)
                        if (const auto available = availableBalance(balance, a.balanceLimit)) {
                            const QString amount = amountOf(own, *available);
                            row.figures.push_back({texts.accountsAvailableLine(amount), amount});
                            row.hasAvailable = true;
                        }
                    if (ledger.showsEquivalent(a)) {
                        const QString amount
                            = amountOf(ledger.figureStyle(), ledger.summary.valueByAccount.value(a.id));
                        row.figures.push_back({texts.accountsEquivalentLine(amount), amount});
                    }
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
        .unrated = sum.converted ? unratedText(texts, ledger, sum.currenciesWithoutRate) : QString()});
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
    setResizeMode(QListView::Adjust); // the rows' layout follows the width
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(true);
    // The list draws its own insertion line.
    setDropIndicatorShown(false);
    if (!m_options.scrollable)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("grouped accounts"));
}

void GroupedAccountsList::showRows(std::vector<GroupedRow> rows)
{
    if (m_options.scrollable)
        rows.push_back({.kind = GroupedRow::Kind::spacer, .key = QStringLiteral("s:")});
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
        h += rowHeight(r, font());
    return h;
}

int GroupedAccountsList::rowHeight(const GroupedRow &row, const QFont &font) const
{
    // Measuring a row lays out its texts: done again only when the row or
    // the width changed.
    const int width = viewport()->width();
    const auto found = m_heights.constFind(row.key);
    if (found != m_heights.cend() && found->width == width && found->row == row)
        return found->height;
    const int height = heightOf(row, m_options.compact, width, font);
    m_heights.insert(row.key, {width, row, height});
    return height;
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
    const AccountLayout layout
        = layoutAccount(*r, rect, fontsOf(font()), r->account && isRevealed(r->account->id));
    if (action == QLatin1String("reveal"))
        return layout.reveal;
    for (const auto &[name, box] : layout.buttons)
        if (name == action)
            return box;
    return {};
}

bool GroupedAccountsList::isStacked(int row) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r || r->kind != GroupedRow::Kind::account || m_options.compact)
        return false;
    return layoutAccount(*r, visualRect(m_model->index(row)), fontsOf(font()), false).stacked;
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
        for (const char *action : {"login", "edit", "delete", "menu", "reveal"})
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
    if (m_pressedAction == QLatin1String("reveal") && row.account) {
        if (!m_revealed.remove(row.account->id))
            m_revealed.insert(row.account->id);
        viewport()->update();
        return;
    }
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
        const GroupedRow *r = m_model->rowAt(row);
        const bool revealed = r && r->account && isRevealed(r->account->id);
        const std::pair<const char *, QString> tips[]
            = {{"login", texts.accountsOpenLogin()}, {"edit", texts.accountsEditAccount()},
                {"delete", texts.accountsDeleteAccount()}, {"menu", texts.widgetsMoreActions()},
                {"reveal", revealed ? texts.accountsHideNumber() : texts.accountsShowNumber()}};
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

void GroupedAccountsList::startDrag(Qt::DropActions)
{
    const QModelIndex index = currentIndex();
    const GroupedRow *row = m_model->rowAt(index.row());
    if (!row || !(m_model->flags(index) & Qt::ItemIsDragEnabled))
        return;
    QMimeData *data = m_model->mimeData({index});
    if (!data)
        return;
    // The label on a raised surface, held where the drag started.
    const design::ColorScheme scheme = design::schemeOf(this);
    const QFontMetrics fm(font());
    const QSize size(fm.horizontalAdvance(row->title) + 32, fm.height() + 16);
    QPixmap picture(size * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(scheme.outlineVariant));
        p.setBrush(QColor::fromRgba(scheme.surfaceContainerHigh));
        p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), QSizeF(size) - QSizeF(1, 1)), 8, 8);
        p.setPen(QColor::fromRgba(scheme.onSurface));
        p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, row->title);
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    const QPoint from = viewport()->mapFromGlobal(QCursor::pos()) - visualRect(index).topLeft();
    drag->setHotSpot(
        QPoint(std::clamp(from.x(), 0, size.width() - 1), std::clamp(from.y(), 0, size.height() - 1)));
    m_dragRow = index.row();
    viewport()->update();
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    m_dragRow = -1;
    m_dropRow = -1;
    viewport()->update();
}

void GroupedAccountsList::dragEnterEvent(QDragEnterEvent *event)
{
    QListView::dragEnterEvent(event);
    // Hovering decides; the list itself always takes part.
    if (event->mimeData() && event->mimeData()->hasFormat(kMime))
        event->accept();
}

void GroupedAccountsList::dragMoveEvent(QDragMoveEvent *event)
{
    QListView::dragMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int before = m_dropRow;
    m_dropRow = index.isValid() && m_model->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index)
        ? index.row()
        : -1;
    if (m_dropRow < 0)
        event->ignore();
    else
        event->acceptProposedAction();
    if (before != m_dropRow)
        viewport()->update();
}

void GroupedAccountsList::dragLeaveEvent(QDragLeaveEvent *event)
{
    QListView::dragLeaveEvent(event);
    m_dropRow = -1;
    viewport()->update();
}

void GroupedAccountsList::dropEvent(QDropEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_dropRow = -1;
    viewport()->update();
    if (index.isValid() && m_model->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index)) {
        m_model->dropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GroupedAccountsList::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (m_dropRow < 0)
        return;
    // The drop goes in before this line.
    QPainter p(viewport());
    const QRect zone = visualRect(m_model->index(m_dropRow));
    p.fillRect(
        QRect(zone.left(), zone.top(), zone.width(), 2), QColor::fromRgba(design::schemeOf(this).primary));
}

} // namespace tl::ui
