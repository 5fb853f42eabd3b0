/*
 * A frameless search dialog that matches typed text against accounts, payees, categories,
 * holdings, report names and transactions, and takes the user to the chosen result. Typing starts
 * a debounce timer; when it fires, the text becomes m_applied and rebuild fills the model, the
 * status line and the current row. New corpus, date format or number mark values also trigger
 * rebuild. choose closes the dialog and either emits the target destination or, for a transaction,
 * starts a coroutine that lands in the register and then navigates. The dialog holds references to
 * SearchCells and ShellState, so both must outlive it.
 */
#include "tl_ui_shell/global_search.h"

#include "tl_core/money/money.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/search/search_cells.h"
#include "tl_ui_shell/shell_state.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// The model answers these roles and the delegate reads them, so both sides must use the same
// numbers.
constexpr int subtitleRole = Qt::UserRole + 1;
constexpr int iconRole = Qt::UserRole + 2;

// One dense row: the icon in the primary colour, the title, the subtitle small and muted.
class SearchResultDelegate final : public QStyledItemDelegate {
public:
    explicit SearchResultDelegate(QListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    // Two text lines plus the 6 pixel insets that paint takes off at top and bottom: a font 16
    // pixels high gives rows of 44.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), option.fontMetrics.height() * 2 + 12};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const design::ColorScheme scheme = design::schemeOf(m_view);
        p->save();
        // The highlight follows the view's current index, which the arrow keys move while the
        // focus stays in the text field.
        const bool current = m_view->currentIndex() == index;
        if (current)
            p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(option.rect, QColor::fromRgba(scheme.surfaceContainerHigh));
        if (current && m_view->hasFocus()) {
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            // A 2 pixel pen is centred on its line, so the inset of 1 keeps the whole ring inside
            // the row.
            p->drawRect(option.rect.adjusted(1, 1, -1, -1));
        }
        const QRect r = option.rect.adjusted(16, 6, -16, -6);
        const auto icon = static_cast<design::IconName>(index.data(iconRole).toInt());
        const QRect iconRect(r.left(), r.center().y() - 9, 18, 18);
        design::icon(icon, QColor::fromRgba(scheme.primary)).paint(p, iconRect);
        // Skips the 18 pixel icon and a gap of 16. The title then takes the upper half, aligned to
        // its bottom, and the subtitle the lower half, aligned to its top, so the two meet in the
        // middle.
        QRect text = r.adjusted(18 + 16, 0, 0, 0);
        const QFontMetrics fm(option.font);
        QRect titleRect = text;
        titleRect.setBottom(text.center().y());
        p->setFont(option.font);
        p->setPen(QColor::fromRgba(scheme.onSurface));
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom,
            fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.86);
        p->setFont(small);
        p->setPen(QColor::fromRgba(scheme.onSurfaceVariant));
        QRect subRect = text;
        subRect.setTop(text.center().y() + 1);
        p->drawText(subRect, Qt::AlignLeft | Qt::AlignTop,
            QFontMetrics(small).elidedText(
                index.data(subtitleRole).toString(), Qt::ElideRight, subRect.width()));
        p->restore();
    }

private:
    QListView *m_view;
};

// Holds a pointer to the label's method rather than the text, so the table can be constexpr and
// the label is looked up in the current language at search time.
struct ReportKindLabel {
    QString (AppLocalizations::*label)() const;
};

// The report kinds searched, in their fixed order.
constexpr ReportKindLabel reportKinds[] = {
    {&AppLocalizations::reportsKindAccount},
    {&AppLocalizations::reportsKindCashflow},
    {&AppLocalizations::reportsKindLast30Days},
    {&AppLocalizations::reportsKindTransactions},
    {&AppLocalizations::reportsKindCategory},
    {&AppLocalizations::reportsKindSubcategory},
    {&AppLocalizations::reportsKindCategoryByMonth},
    {&AppLocalizations::reportsKindSubcategoryByMonth},
    {&AppLocalizations::reportsKindPayee},
    {&AppLocalizations::reportsKindPayeeByMonth},
    {&AppLocalizations::reportsKindBudgetCategory},
    {&AppLocalizations::reportsKindBudgetSubcategory},
    {&AppLocalizations::reportsKindPerformanceByInvestments},
};

} // namespace

// A model reset also clears the view's current index, so rebuild has to set it again afterwards.
void SearchResultModel::setResults(QList<SearchResult> results)
{
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
}

int SearchResultModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_results.size());
}

QVariant SearchResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_results.size())
        return {};
    const SearchResult &r = m_results[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return r.title;
    case Qt::AccessibleTextRole:
        // Joins both lines for screen readers, as in "Rent, Category".
        return r.title + QStringLiteral(", ") + r.subtitle;
    case subtitleRole:
        return r.subtitle;
    case iconRole:
        // Stored as an int, which the delegate casts back to IconName.
        return static_cast<int>(r.icon);
    default:
        return {};
    }
}

GlobalSearchDialog::GlobalSearchDialog(SearchCells &search, ShellState &shell, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_search(search)
    , m_shell(shell)
{
    const AppLocalizations &texts = l10n(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    setModal(true);
    setWindowTitle(texts.shellSearchTooltip());
    setObjectName(QStringLiteral("globalSearch"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(scheme.surfaceContainerHigh));
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("field"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(texts.shellSearchHint());
    m_field->setAccessibleName(texts.shellSearchHint());
    m_field->addAction(design::icon(design::IconName::search, QColor::fromRgba(scheme.onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    m_field->setTextMargins(8, 12, 8, 12);
    column->addWidget(m_field);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    m_model = new SearchResultModel(this);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("resultsView"));
    m_view->setModel(m_model);
    // The view does not take ownership of a delegate; the delegate's parent, the view, is what
    // frees it.
    m_view->setItemDelegate(new SearchResultDelegate(m_view));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setMouseTracking(true);
    // The view may measure one row and use its size for the rest, which holds because sizeHint
    // does not depend on the index.
    m_view->setUniformItemSizes(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setAccessibleName(texts.shellSearchTooltip());
    column->addWidget(m_view, 1);
    m_status = new QLabel(this);
    m_status->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_status->setProperty("tone", QStringLiteral("variant"));
    m_status->setContentsMargins(16, 8, 16, 0);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    // Each edit replaces the running timer, so the search waits until Duration(250) has passed
    // without typing. Until then m_applied lags behind the field, and a non-null m_debounce marks
    // that state.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_debounce = m_shell.clock().startTimer(Duration(250), [this] {
            // The timer is the caller: it goes once this call is done with it.
            const std::unique_ptr<Timer> fired = std::move(m_debounce);
            m_applied = m_field->text();
            rebuild();
        });
    });
    // Where a single click activates items, one click can send both signals; choose ignores the
    // second because the dialog is hidden by then.
    connect(m_view, &QListView::clicked, this, &GlobalSearchDialog::choose);
    connect(m_view, &QListView::activated, this, &GlobalSearchDialog::choose);

    // The lists arrive by value; while they load, a cover stands over this
    // invisible probe and the dialog says so in its own line.
    m_probe = new QWidget(this);
    m_probe->setFixedSize(0, 0);
    m_probe->hide();
    // Keeps a shared copy of the corpus for choose, which takes the account ids from it. rebuild
    // reads the cell itself.
    design::bind(m_probe, search.corpus(), [this](const std::shared_ptr<const SearchCorpus> &c) {
        m_corpus = c;
        rebuild();
    });
    // Date format and number marks are used both for matching transactions and for their
    // subtitles, so a change of either needs a new search.
    design::bind(m_probe, search.atelioDateFormat(), [this](const AtelioDateFormat &) { rebuild(); });
    design::bind(m_probe, search.numberMarks(), [this](const NumberMarks &) { rebuild(); });
    place();
    rebuild();
    m_field->setFocus();
}

GlobalSearchDialog::~GlobalSearchDialog() = default;

QString GlobalSearchDialog::statusText() const
{
    return m_status->text();
}

// In a window of 1000 by 700 this gives 560 by 420 at x 220, y 80. In one of 400 by 200 the width
// is 352 and the height is held at 120. The position is mapped to global coordinates because the
// dialog is a top-level window.
void GlobalSearchDialog::place()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    const int width = std::min(560, std::max(0, window->width() - 48));
    const int height = std::min(420, std::max(120, window->height() - 80 - 24));
    resize(width, height);
    const QPoint topLeft = window->mapToGlobal(QPoint((window->width() - width) / 2, 80));
    move(topLeft);
}

// Searches for m_applied, not for the field's present text, so callers must update m_applied
// first. Results are gathered group by group, with transactions last, and then cut to
// shownResults.
void GlobalSearchDialog::rebuild()
{
    const AppLocalizations &texts = l10n(this);
    const DestinationList &destinations = m_shell.destinations();
    // Lowercased because contains compares case-sensitively against the corpus's lower fields and
    // the lowercased report labels.
    const QString q = m_applied.toLower().trimmed();
    QList<SearchResult> results;
    m_total = 0;
    const auto corpusValue = m_search.corpus().value();
    const std::shared_ptr<const SearchCorpus> *corpusData = corpusValue.dataOrNull();
    // Borrowed from corpusValue, which must stay in scope for as long as corpus is used.
    const SearchCorpus *corpus = corpusData ? corpusData->get() : nullptr;
    // True whenever there is no corpus to read; until one arrives only report names can match.
    m_loading = corpus == nullptr;

    // With nothing typed, up to five destinations are offered in list order. The status line stays
    // hidden here, even while the corpus is loading.
    if (q.isEmpty()) {
        for (std::size_t i = 0; i < std::min<std::size_t>(5, destinations.size()); ++i) {
            const AppDestination &d = destinations[i];
            const QString label = d.label(texts);
            results.append({d.icon, label, texts.shellSearchGoTo(label), d.id});
        }
        m_total = static_cast<int>(results.size());
        m_model->setResults(results);
        m_status->clear();
        m_status->hide();
        if (m_model->rowCount() > 0)
            m_view->setCurrentIndex(m_model->index(0));
        return;
    }

    if (corpus) {
        for (const SearchCorpus::Entity &a : corpus->accounts) {
            if (a.lower.contains(q))
                results.append(
                    {design::IconName::wallet, a.name, texts.shellSearchAccount(), DestinationId::accounts});
        }
        // Inactive payees are left out, even when their name matches.
        for (const SearchCorpus::Entity &p : corpus->payees) {
            if (p.active && p.lower.contains(q))
                results.append(
                    {design::IconName::store, p.name, texts.shellSearchPayee(), DestinationId::payees});
        }
        for (const SearchCorpus::Named &c : corpus->categorySlots) {
            if (c.lower.contains(q))
                results.append({design::IconName::category, c.name, texts.shellSearchCategory(),
                    DestinationId::categories});
        }
        for (const SearchCorpus::Holding &h : corpus->holdings) {
            if (h.lower.contains(q))
                results.append({design::IconName::trending, h.symbol + QStringLiteral(" — ") + h.name,
                    texts.shellSearchHolding(), DestinationId::portfolio});
        }
    }
    for (const ReportKindLabel &kind : reportKinds) {
        const QString label = (texts.*kind.label)();
        if (label.toLower().contains(q))
            results.append(
                {design::IconName::barChart, label, texts.shellSearchReport(), DestinationId::reports});
    }
    // Counts every match so far, reports included, before the transactions are added.
    const int entities = static_cast<int>(results.size());
    int transactionTotal = 0;
    if (corpus) {
        // Transactions fill the room that is left: if shownResults were 20, 15 earlier matches
        // would leave 5. When no room is left the limit is 0, but the search still runs because
        // its total goes into m_total.
        const int limit = entities < shownResults ? shownResults - entities : 0;
        const AtelioDateFormat dateFormat = m_search.atelioDateFormat().value();
        const NumberMarks marks = m_search.numberMarks().value();
        const TransactionSearch found
            = searchTransactions(*corpus, q, limit, corpus->accountIds, dateFormat, marks);
        transactionTotal = found.total;
        for (qsizetype i : found.hits) {
            const SearchCorpus::Row &row = corpus->rows[static_cast<std::size_t>(i)];
            // The title is the payee's name, then the row's comment, then a general word for a
            // transaction. A negative slot means there is no payee and must not be used as an
            // index.
            QString title = row.payeeSlot >= 0
                ? corpus->payeeSlots[static_cast<std::size_t>(row.payeeSlot)].name
                : QString();
            if (title.isEmpty())
                title = row.comment.isEmpty() ? texts.shellSearchTransaction() : row.comment;
            const SearchCorpus::Money money = corpus->accountMoney.value(row.accountId);
            const QString amount = formatAmount(
                row.amount, {.symbol = money.symbol, .decimalPlaces = money.decimalPlaces, .marks = marks});
            // The order matters: a split row is labelled as split even if it is also a transfer,
            // and the category slot is read only when neither applies and the slot is not
            // negative.
            const QString category = row.hasSplits ? texts.shellSearchSplit()
                : row.transfer                     ? texts.shellSearchTransfer()
                : row.categorySlot >= 0
                ? corpus->categorySlots[static_cast<std::size_t>(row.categorySlot)].name
                : texts.shellSearchUncategorized();
            // These are the results given a row id here; choose takes the register path when
            // transactionId is not 0.
            results.append({design::IconName::receipt, title,
                texts.shellSearchSubtitle(amount, category, dateFormat.shortText(row.date)),
                DestinationId::register_, row.id});
        }
    }
    // Counts matches beyond those shown, so the status can tell how many are left out: 312 matches
    // with 50 shown gives 262.
    m_total = entities + transactionTotal;
    // Needed although transactions have a limit, because the groups before them are not limited
    // and can exceed shownResults alone.
    results = results.mid(0, shownResults);
    m_model->setResults(results);
    if (m_model->rowCount() > 0)
        m_view->setCurrentIndex(m_model->index(0));

    QString status;
    // Loading comes first: without the corpus, an empty list does not yet mean that nothing
    // matches.
    if (m_loading)
        status = texts.shellSearchLoading();
    else if (results.isEmpty())
        status = texts.shellSearchNoResults(m_applied);
    else if (m_total > results.size())
        status = texts.shellSearchMore(m_total - static_cast<int>(results.size()));
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
}

// Closes the dialog and goes to the result. A transaction does not emit destinationChosen; its
// coroutine calls goToDestination itself once the landing is done.
void GlobalSearchDialog::choose(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_model->rowCount() || !isVisible())
        return;
    // Copied before accept, which starts the closing of the dialog, so the rest does not depend on
    // the model's rows.
    const SearchResult chosen = m_model->results()[index.row()];
    accept();
    // Without a transaction, an open document or a parent window there is no landing to prepare,
    // so the target alone is sent.
    if (chosen.transactionId == 0 || !m_search.documentOpen() || !parentWidget()) {
        Q_EMIT destinationChosen(chosen.target);
        return;
    }
    // The register is sent to the row before it shows; the dialog is gone by then.
    auto land = [](QPointer<ShellState> shell, QPointer<QWidget> window, SearchCells &search,
                    std::int64_t transactionId, QSet<std::int64_t> accounts, QString text,
                    DestinationId target) -> QCoro::Task<void> {
        // The lambda object ends with choose while the coroutine runs on, so everything it needs
        // comes in as a parameter and nothing may be captured. search is a plain reference and
        // must outlive the wait.
        auto landing = search.landInRegister(transactionId, std::move(accounts), std::move(text));
        const std::optional<RegisterLandingDone> done = co_await landing;
        // The window or the shell may be destroyed during the wait; the guarded pointers are then
        // null.
        if (!window || !shell)
            co_return;
        if (done && done->hideReconciledTurnedOff)
            if (design::SnackBarHost *snacks = design::snackBarsOf(window.data()))
                snacks->show(
                    design::SnackBar::notice(l10n(window.data()).shellHideReconciledOff(done->accountName)));
        // Also reached when done is empty: the register is opened even if the landing gave no
        // result.
        shell->goToDestination(target);
    };
    QSet<std::int64_t> accounts = m_corpus ? m_corpus->accountIds : QSet<std::int64_t> {};
    design::run(parentWidget(),
        land(&m_shell, parentWidget(), m_search, chosen.transactionId, std::move(accounts),
            m_applied.trimmed(), chosen.target));
}

void GlobalSearchDialog::keyPressEvent(QKeyEvent *event)
{
    // The field keeps the typing; the arrows and Enter work on the results.
    if (m_field->hasFocus()) {
        switch (event->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up: {
            const int rows = m_model->rowCount();
            if (rows == 0)
                break;
            const int row = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
            // The selection stops at both ends instead of wrapping. With no current row, row is
            // -1, so Down gives 0 and Up gives -2, clamped to 0.
            const int next = std::clamp(row + (event->key() == Qt::Key_Down ? 1 : -1), 0, rows - 1);
            m_view->setCurrentIndex(m_model->index(next));
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Typed text is applied first, so Enter picks from what was typed.
            if (m_debounce) {
                // Dropping the timer cancels the pending search, which rebuild now does at once.
                // rebuild makes the first result current, so Enter right after typing picks that
                // one.
                m_debounce.reset();
                m_applied = m_field->text();
                rebuild();
            }
            // With no results the index is invalid and choose does nothing. Returning here keeps
            // Enter from QDialog, which would press a default button.
            choose(m_view->currentIndex());
            return;
        default:
            break;
        }
    }
    // Other keys keep QDialog's handling, such as Escape closing the dialog.
    QDialog::keyPressEvent(event);
}

// from must not be null. open returns at once, and the dialog deletes itself on closing, so
// callers must not keep the returned pointer beyond that.
GlobalSearchDialog *openGlobalSearch(SearchCells &search, ShellState &shell, QWidget *from)
{
    auto *dialog = new GlobalSearchDialog(search, shell, from->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With the shell as context, the connection ends if the shell is destroyed first.
    QObject::connect(dialog, &GlobalSearchDialog::destinationChosen, &shell,
        [&shell](DestinationId target) { shell.goToDestination(target); });
    dialog->open();
    return dialog;
}

} // namespace tl::ui
