/*
 * Builds the settings panel that lists every currency except the base one, each as a collapsible
 * tile with its exchange rates and buttons to add, edit or delete them. The rates book is the only
 * source of data: its changed signal, like the two setters, leads to rebuild(), which throws away
 * all tiles and makes new ones. The dialogs opened here are given the book, and the panel reads
 * nothing back from them. What outlives a rebuild is the set of open tiles, kept by currency id,
 * and the keyboard focus, carried over by object name.
 */
#include "tl_ui_settings/rate_dialogs.h"

#include "tl_design/error_boundary.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"

#include "tl_core/money/custom_currency.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl {
namespace {

// Makes a wrapping label whose look is chosen by dynamic properties. The tone is optional: a null
// tone leaves the property unset instead of setting it to an empty text.
QLabel *label(const QString &text, const char *style, const char *tone, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setProperty("textStyle", QString::fromLatin1(style));
    if (tone)
        l->setProperty("tone", QString::fromLatin1(tone));
    l->setWordWrap(true);
    return l;
}

// The icon is drawn in the primary colour of the parent's scheme at the moment of creation, so the
// parent has to be the widget the button will sit in.
QPushButton *textButton(const QString &text, design::IconName iconName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setIcon(design::icon(iconName, QColor::fromRgba(design::schemeOf(parent).primary)));
    b->setProperty("buttonStyle", QStringLiteral("text"));
    return b;
}

// The head of a currency's row: a button sized by the lines it holds.
class TileHeader final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // A push button works out its size from its own text and icon and takes no account of a layout
    // placed inside it. Without these two overrides, a header with two lines of text would be
    // given the height of an empty button. Before a layout is set, the normal button size applies.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
};

} // namespace

// The book is held by reference and must outlive the panel. The order matters: m_tiles needs its
// vertical layout before the closing rebuild() call, which fetches that layout and casts it
// without a check. The fixed parts (title, explainer, add button) are made once here and stay
// through every rebuild, since only the children of m_tiles are replaced.
CurrencyRatesPanel::CurrencyRatesPanel(RatesBook &book, DateTexts dates, NumberMarks marks, QWidget *parent)
    : QWidget(parent)
    , m_book(book)
    , m_dates(std::move(dates))
    , m_marks(std::move(marks))
    , m_tiles(new QWidget(this))
{
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(texts.settingsRatesTitle(), "titleMedium", nullptr, this));
    column->addWidget(label(texts.settingsRatesExplainer(), "bodySmall", "variant", this));
    auto *tiles = new QVBoxLayout(m_tiles);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(4);
    column->addWidget(m_tiles);
    QPushButton *addCurrency
        = textButton(texts.settingsRatesAddCustomCurrency(), design::IconName::add, this);
    addCurrency->setObjectName(QStringLiteral("rates-add-custom-currency"));
    connect(addCurrency, &QPushButton::clicked, this, [this] {
        // The dialog's parent is the panel and not a tile, so a rebuild while it is open leaves it
        // alone. It deletes itself on closing, and open() returns at once without blocking.
        auto *dialog = new CustomCurrencyDialog(m_book, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    column->addWidget(addCurrency, 0, Qt::AlignLeading);
    column->addStretch();
    connect(&m_book, &RatesBook::changed, this, &CurrencyRatesPanel::rebuild);
    rebuild();
}

// Number marks are baked into the label texts when the tiles are made, so new marks show only
// after a full rebuild.
void CurrencyRatesPanel::setMarks(const NumberMarks &marks)
{
    m_marks = marks;
    rebuild();
}

// As with the marks, dates are already formatted inside the labels, hence the rebuild.
void CurrencyRatesPanel::setDateTexts(DateTexts dates)
{
    m_dates = std::move(dates);
    rebuild();
}

// Replaces all tiles in four steps: remember the focused widget's name, detach the old tiles,
// build one tile for each non-base currency, then give the focus back. It can run at any time
// after construction, including from a handler inside one of the tiles it removes.
void CurrencyRatesPanel::rebuild()
{
    const AppLocalizations &texts = l10n(this);
    // The panel holds nothing of its own but which tiles are open.
    QWidget *focused = focusWidget();
    // The name is kept, not the pointer, because the focused widget goes away with its tile. Focus
    // outside the tiles, such as on the add currency button, gives an empty name and is left as it
    // is.
    const QString focusName = focused && m_tiles->isAncestorOf(focused) ? focused->objectName() : QString();
    // A tile may be rebuilt from a click inside it: it goes after the click.
    for (QWidget *old : m_tiles->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        // Detaching at once, ahead of the delayed deletion, keeps the old tiles out of the name
        // search at the end, which would otherwise find the old widget under the same name. Only
        // direct children are listed, as everything deeper goes with its tile.
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto *tiles = static_cast<QVBoxLayout *>(m_tiles->layout());

    const std::optional<std::int64_t> baseId = m_book.baseCurrencyId();
    QList<CurrencyInfo> currencies = m_book.currencies();
    const auto base = std::find_if(currencies.begin(), currencies.end(),
        [&](const CurrencyInfo &c) { return baseId && c.id == *baseId; });
    // Without a base currency there is nothing to express rates in, so the panel stays without
    // tiles. m_expanded is not touched, and the same tiles open again once a base is found.
    if (base == currencies.end())
        return;
    // A copy is needed: the sort below moves the elements, after which the iterator would point at
    // whichever currency landed in that place.
    const CurrencyInfo baseRow = *base;
    // Tiles are ordered by code; currencies sharing a code keep the order the book gave them.
    std::stable_sort(currencies.begin(), currencies.end(),
        [](const CurrencyInfo &a, const CurrencyInfo &b) { return a.code < b.code; });
    const QList<RateInfo> all = m_book.rates();
    const design::ColorScheme scheme = design::schemeOf(this);

    for (const CurrencyInfo &currency : currencies) {
        if (currency.id == baseRow.id)
            continue;
        const CurrencyRates rates = ratesForCurrency(all, baseRow.id, currency.id);
        // Object names are built from ids so that they come out the same after a rebuild, which
        // the focus handling relies on. Currency 7 gives "rates-7", "rates-7-header" and
        // "rates-7-add"; rate 12 gives "rate-12", "rate-12-edit" and "rate-12-delete".
        const QString key = QStringLiteral("rates-%1").arg(currency.id);
        // Captures by reference, so it may be called only within this pass of the loop. The click
        // handlers below outlive the pass and therefore capture copies.
        const auto lineOf = [&](const RateInfo &rate) {
            return texts.settingsRatesLine(
                currency.code, formatRate(unitsOfBase(rate, currency.id), m_marks), baseRow.code);
        };
        auto *tile = new QWidget(m_tiles);
        tile->setObjectName(key);
        auto *tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(0, 0, 0, 0);
        tileColumn->setSpacing(0);

        const QString title = texts.settingsRatesCurrencyTitle(currency.code, currency.name,
            isCustomCurrencyCode(currency.code) ? QStringLiteral("yes") : QString());
        const QString subtitle = rates.inUse
            ? texts.settingsRatesInUseLine(lineOf(*rates.inUse), m_dates.format.named(rates.inUse->date))
            : texts.settingsRatesNoRate();
        auto *header = new TileHeader(tile);
        header->setObjectName(key + QStringLiteral("-header"));
        header->setProperty("tile", true);
        header->setCheckable(true);
        // The checked state is the open state. It is restored here before toggled is connected, so
        // the handler does not run for it and the body's visibility is set separately below.
        header->setChecked(m_expanded.contains(currency.id));
        // The button has no text of its own, only child labels, so a screen reader gets the title
        // and subtitle from these two properties.
        header->setAccessibleName(title);
        header->setAccessibleDescription(subtitle);
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(12, 8, 8, 8);
        auto *headerText = new QVBoxLayout;
        headerText->setSpacing(2);
        QLabel *titleLabel = label(title, "bodyMedium", nullptr, header);
        QLabel *subtitleLabel = label(subtitle, "bodySmall", "variant", header);
        for (QLabel *l : {titleLabel, subtitleLabel})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerText->addWidget(titleLabel);
        headerText->addWidget(subtitleLabel);
        headerRow->addLayout(headerText, 1);
        auto *chevron = new QLabel(header);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        chevron->setPixmap(
            design::icon(design::IconName::arrowDown, QColor::fromRgba(scheme.onSurfaceVariant))
                .pixmap(20, 20));
        headerRow->addWidget(chevron);
        tileColumn->addWidget(header);

        auto *body = new QWidget(tile);
        body->setVisible(header->isChecked());
        auto *bodyColumn = new QVBoxLayout(body);
        bodyColumn->setContentsMargins(12, 0, 0, 8);
        bodyColumn->setSpacing(0);
        for (const RateInfo &rate : rates.all) {
            // Compared by id, because the rate in use is a separate optional value; with none in
            // use, no row is marked.
            const bool inUse = rates.inUse && rates.inUse->id == rate.id;
            const bool isTyped = rate.typed;
            auto *row = new QWidget(body);
            row->setObjectName(QStringLiteral("rate-%1").arg(rate.id));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 2, 0, 2);
            auto *mark = new QLabel(row);
            mark->setPixmap(
                design::icon(inUse ? design::IconName::checkCircle : design::IconName::radioUnchecked,
                    QColor::fromRgba(inUse ? scheme.primary : scheme.outline))
                    .pixmap(18, 18));
            rowLayout->addWidget(mark);
            auto *rowText = new QVBoxLayout;
            rowText->setSpacing(0);
            QLabel *line = label(lineOf(rate), "bodyMedium", nullptr, row);
            if (inUse)
                design::setSemiBold(line);
            rowText->addWidget(line);
            rowText->addWidget(label(texts.settingsRatesRowSubtitle(m_dates.format.named(rate.date),
                                         isTyped ? QStringLiteral("manual") : QString(),
                                         inUse ? QStringLiteral("yes") : QString()),
                "bodySmall", "variant", row));
            rowLayout->addLayout(rowText, 1);
            auto *edit = new QToolButton(row);
            edit->setObjectName(QStringLiteral("rate-%1-edit").arg(rate.id));
            edit->setIcon(design::icon(design::IconName::edit, QColor::fromRgba(scheme.onSurfaceVariant)));
            edit->setToolTip(texts.settingsRatesEdit());
            edit->setAccessibleName(texts.settingsRatesEdit());
            auto *remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("rate-%1-delete").arg(rate.id));
            remove->setIcon(
                design::icon(design::IconName::remove, QColor::fromRgba(scheme.onSurfaceVariant)));
            remove->setToolTip(texts.settingsRatesDelete());
            remove->setAccessibleName(texts.settingsRatesDelete());
            rowLayout->addWidget(edit);
            rowLayout->addWidget(remove);
            // Currency, base and rate are copied, since the loop variables are gone by the time of
            // a click. Passing a rate opens the dialog on that entry; the add button below passes
            // std::nullopt instead.
            connect(edit, &QToolButton::clicked, this, [this, currency, baseRow, rate] {
                auto *dialog = new RateDialog(m_book, currency, baseRow, rate, m_dates, m_marks, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->open();
            });
            // The handler does not remove the row itself: rows change only through rebuild(), when
            // the book signals a change.
            connect(remove, &QToolButton::clicked, this, [this, rate] {
                QCoro::Task<void> deleting = m_book.deleteRate(rate);
                design::run(this, std::move(deleting));
            });
            bodyColumn->addWidget(row);
        }
        QPushButton *add = textButton(texts.settingsRatesAdd(), design::IconName::add, body);
        add->setObjectName(key + QStringLiteral("-add"));
        connect(add, &QPushButton::clicked, this, [this, currency, baseRow] {
            auto *dialog = new RateDialog(m_book, currency, baseRow, std::nullopt, m_dates, m_marks, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        });
        bodyColumn->addWidget(add, 0, Qt::AlignLeading);
        tileColumn->addWidget(body);
        // Remembers the open state by currency id for the next rebuild. The body pointer is good
        // for as long as the header can send the signal, as both belong to the same tile.
        connect(header, &QPushButton::toggled, this, [this, body, id = currency.id](bool open) {
            body->setVisible(open);
            if (open)
                m_expanded.insert(id);
            else
                m_expanded.remove(id);
        });
        tiles->addWidget(tile);
    }
    // If the widget no longer exists, as with the delete button of a rate that is gone, nothing is
    // found and the focus is not set.
    if (!focusName.isEmpty())
        if (auto *again = m_tiles->findChild<QWidget *>(focusName))
            again->setFocus();
}

} // namespace tl
