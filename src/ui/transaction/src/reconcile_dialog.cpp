/*
 * Lets the user tick an account's register rows against a statement and writes the reconciliation
 * once the totals balance. The account, its reconciled balance and the candidate rows come in
 * through viewArrived(), and the ticks, the typed balance and the statement date are the user's
 * part. Handlers change that state and then call refresh(), which derives the texts, ticks, totals
 * and enabled buttons from it. applyRoom() fits the layout to the size and theme apart from that.
 * finalize() writes asynchronously and locks the dialog until the write has ended.
 */
#include "tl_ui_transaction/reconcile_dialog.h"

#include "tl_core/async/resilience.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/areas/transaction_dialog_cells.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace tl::ui {

namespace {

// What an item carries beside its payee text: refresh() fills these in, the tick handler reads the
// id back, and CandidateDelegate paints from the other three.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kSubtitleRole = Qt::UserRole + 2;
constexpr int kAmountRole = Qt::UserRole + 3;
constexpr int kBelowZeroRole = Qt::UserRole + 4;

// Below this width the controls become icon buttons.
constexpr int kCompactWidth = 400;
// The room the body is designed for; the constructor lays out for it before the real size is
// known.
constexpr int kReconcileWidth = 520;
constexpr int kReconcileHeight = 600;
// The list's least height, and its greatest as well once the whole body scrolls.
constexpr int kListLeast = 100;

// One candidate: the tick, the payee over the date, the net at the end in
// the income or expense colour.
class CandidateDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the row without its text, then places three texts by hand: the amount
    // first, because its width decides where the payee and the date are cut.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString title = opt.text;
        // The title is taken out before the style draws, so CE_ItemViewItem paints only the
        // background, the selection and the tick, and the payee is not drawn twice.
        opt.text.clear();
        const QWidget *view = opt.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
        const design::ColorScheme scheme = design::schemeOf(view);
        const design::FinanceColors money = design::FinanceColors::palette(scheme.brightness, false);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).adjusted(4, 4, -8, -4);
        painter->save();
        QFont strong = opt.font;
        strong.setWeight(QFont::DemiBold);
        const QString amount = index.data(kAmountRole).toString();
        // Measured in the bold font it is drawn with; the plain font's metrics would give a
        // different width. With 300 pixels of text and an amount 60 wide, the words get 300 - (60
        // + 12) = 228.
        const int amountWidth = QFontMetrics(strong).horizontalAdvance(amount);
        painter->setFont(strong);
        painter->setPen(QColor::fromRgba(index.data(kBelowZeroRole).toBool() ? money.negative : money.positive));
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, amount);
        const QRect words = text.adjusted(0, 0, -(amountWidth + 12), 0);
        const QFontMetrics fm(opt.font);
        painter->setFont(opt.font);
        painter->setPen(QColor::fromRgba(scheme.onSurface));
        painter->drawText(QRect(words.left(), words.top(), words.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(title, Qt::ElideRight, words.width()));
        QFont small = opt.font;
        // Nine tenths of the row's font, so 10 points gives 9. The floor of 1 is there because
        // setPointSizeF() needs a size above zero.
        small.setPointSizeF(std::max(1.0, opt.font.pointSizeF() * 0.9));
        painter->setFont(small);
        painter->setPen(QColor::fromRgba(scheme.onSurfaceVariant));
        const QFontMetrics sm(small);
        painter->drawText(QRect(words.left(), words.top() + fm.height() + 2, words.width(), sm.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            sm.elidedText(index.data(kSubtitleRole).toString(), Qt::ElideRight, words.width()));
        painter->restore();
    }

    // Room for two lines and the gaps around them: a font 16 high gives at least 16 * 2 + 14 = 46.
    // If paint() gets another line or a larger gap, this height has to grow with it. The list uses
    // uniform item sizes, so one row's hint serves for the others.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics fm(option.font);
        size.setHeight(std::max(size.height(), fm.height() * 2 + 14));
        return size;
    }
};

} // namespace

// Estimates the height the body needs before it has to scroll. Scales under 1 count as 1. At scale
// 1 the wide form needs 210 + 100 = 310 and the compact one 278 + 100 = 378. At 1.5 the wide form
// needs (0.5 * 160 + 210) * 1.05 + 100 = 404.5, rounded up to 405.
int reconcileBodyHeightNeeded(double textScale, bool compact)
{
    const double s = std::max(1.0, textScale);
    const double stack = compact ? (s - 1) * 285 + 278 : (s - 1) * 160 + 210;
    return int(std::ceil(stack * ((s - 1) * 0.1 + 1) + 100));
}

// Builds all the widgets first and binds to the register view and the number marks last, since
// refresh() and applyRoom() touch nearly all of them. The statement date starts as today's local
// day.
ReconcileDialog::ReconcileDialog(TransactionDialogServices services, std::int64_t accountId, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_accountId(accountId)
    , m_editor(services.area.document().database(), services.documentPath)
    , m_statementDay(localDay(services.clock.now()))
{
    // The dialog deletes itself when it closes, which is why the coroutines below check a life
    // token after each wait.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    const AppLocalizations &t = l10n(this);
    setWindowTitle(t.registerReconcile());
    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(t.registerReconcile(), this);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    outer->addWidget(title);

    // The whole body scrolls as one column when the room is too low for it.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("reconcile-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area's resizes, not the dialog's own, tell how much room the body really has;
    // eventFilter() passes them to applyRoom().
    m_scroll->installEventFilter(this);
    auto *body = new QWidget(m_scroll);
    body->setObjectName(QStringLiteral("reconcile-body"));
    m_scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    m_column = column;
    column->setContentsMargins(0, 0, 0, 0);
    auto *top = new QHBoxLayout;
    auto *balanceColumn = new QVBoxLayout;
    auto *balanceLabel = new QLabel(t.registerReconcileEndingBalance(), body);
    balanceColumn->addWidget(balanceLabel);
    m_balance = new design::AmountLineEdit({.allowNegative = true}, body);
    m_balance->setObjectName(QStringLiteral("reconcile-balance"));
    m_balance->setAccessibleName(t.registerReconcileEndingBalance());
    balanceLabel->setBuddy(m_balance);
    balanceColumn->addWidget(m_balance);
    // The marks and the account are read at each call, so the line follows a view that arrives
    // after the text was typed; refresh() asks it to read them again.
    m_balanceEcho = new design::UnderstoodLine(
        m_balance,
        [this](const QString &text) {
            return understoodAmount(
                text, m_services.area.settings().numberMarks().value(), m_account.decimalPlaces, {});
        },
        body);
    balanceColumn->addWidget(m_balanceEcho);
    m_balanceProblem = new QLabel(body);
    m_balanceProblem->setObjectName(QStringLiteral("reconcile-balance-problem"));
    m_balanceProblem->setProperty("tone", QStringLiteral("error"));
    m_balanceProblem->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_balanceProblem->setWordWrap(true);
    m_balanceProblem->hide();
    balanceColumn->addWidget(m_balanceProblem);
    // Any edit makes an earlier write failure out of date, so its message goes before the totals
    // are worked out again. The tick, date and New transaction handlers do the same.
    connect(m_balance, &QLineEdit::textChanged, this, [this] {
        m_failure.reset();
        refresh();
    });
    top->addLayout(balanceColumn, 1);
    m_date = new QPushButton(body);
    m_date->setObjectName(QStringLiteral("reconcile-date"));
    m_date->setAccessibleName(t.registerReconcileStatementDate());
    m_date->setIcon(design::icon(design::IconName::calendar, QColor::fromRgba(design::schemeOf(this).onSurface)));
    connect(m_date, &QPushButton::clicked, this, [this] { design::run(this, pickDate()); });
    top->addSpacing(12);
    top->addWidget(m_date, 0, Qt::AlignTop);
    column->addLayout(top);

    m_starting = new QLabel(body);
    m_starting->setObjectName(QStringLiteral("reconcile-starting"));
    m_starting->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_starting->setProperty("tone", QStringLiteral("muted"));
    column->addWidget(m_starting);

    auto *controlRow = new QWidget(body);
    controlRow->setObjectName(QStringLiteral("reconcile-controls"));
    new design::FlowLayout(controlRow, 4);
    const auto control = [&](const QString &key) {
        auto *b = new QPushButton(controlRow);
        b->setObjectName(key);
        b->setProperty("buttonStyle", QStringLiteral("text"));
        // Push buttons in a dialog are auto-default; with that off, Enter in the balance field
        // cannot end up pressing one of these three.
        b->setAutoDefault(false);
        controlRow->layout()->addWidget(b);
        return b;
    };
    m_new = control(QStringLiteral("reconcile-new-transaction"));
    m_selectAll = control(QStringLiteral("reconcile-select-all"));
    m_deselectAll = control(QStringLiteral("reconcile-deselect-all"));
    connect(m_new, &QPushButton::clicked, this, &ReconcileDialog::newTransaction);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { setTicks(reg::tickAll(m_candidates)); });
    connect(m_deselectAll, &QPushButton::clicked, this, [this] { setTicks({}); });
    column->addWidget(controlRow);

    m_list = new QListWidget(body);
    m_list->setObjectName(QStringLiteral("reconcile-list"));
    m_list->setUniformItemSizes(true);
    // The list takes the height left, whatever it would like: the body's
    // height for its width (the wrapping parts) must not count its wish.
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_list->setItemDelegate(new CandidateDelegate(m_list));
    m_list->setSpacing(1);
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // refresh() sets check states itself, and each one that changes comes back here as
        // itemChanged. Only a change made outside refresh() counts as the user's.
        if (m_refreshing)
            return;
        const std::int64_t id = item->data(kIdRole).toLongLong();
        // A tick set by hand ends the wait for a new transaction, so a later view does not scroll
        // the list away from where the user is working.
        m_idsBeforeNew.reset();
        // Removing the id before appending it keeps each id in the ticks at most once, even if the
        // same state is reported twice.
        m_ticked.removeAll(id);
        if (item->checkState() == Qt::Checked)
            m_ticked.append(id);
        m_failure.reset();
        refresh();
    });
    column->addWidget(m_list, 1);
    m_empty = new QLabel(t.registerReconcileNothing(), body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->hide();
    column->addWidget(m_empty, 1);

    auto *line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto *readoutRow = new QHBoxLayout;
    readoutRow->setSpacing(8);
    m_readoutIcon = new QLabel(body);
    m_readoutIcon->setObjectName(QStringLiteral("reconcile-readout-icon"));
    m_readoutIcon->setFixedSize(20, 20);
    readoutRow->addWidget(m_readoutIcon, 0, Qt::AlignTop);
    m_readout = new QLabel(body);
    m_readout->setObjectName(QStringLiteral("reconcile-readout"));
    m_readout->setWordWrap(true);
    readoutRow->addWidget(m_readout, 1);
    column->addLayout(readoutRow);
    column->addSpacing(8);
    m_failureLine = new design::InlineFailure(body);
    column->addWidget(m_failureLine);
    outer->addWidget(m_scroll, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(t.widgetsCancel(), QDialogButtonBox::RejectRole);
    m_finalize = buttons->addButton(t.registerReconcileFinalize(), QDialogButtonBox::AcceptRole);
    m_finalize->setObjectName(QStringLiteral("reconcile-finalize"));
    m_finalize->setProperty("buttonStyle", QStringLiteral("filled"));
    connect(m_cancel, &QPushButton::clicked, this, &ReconcileDialog::reject);
    // Connected to the button itself and not to the box's accepted signal: a click must not close
    // the dialog, which finalize() does only after the write has succeeded.
    connect(m_finalize, &QPushButton::clicked, this, [this] { design::run(this, finalize()); });
    outer->addWidget(buttons);

    m_view = services.area.registerView().view(accountId);
    design::bind(m_scroll, *m_view->cell, [this](const RegisterView &view) { viewArrived(view); });
    design::bind(this, services.area.settings().numberMarks(), [this](const NumberMarks &) { refresh(); });
    m_balance->setFocus();
    // Nothing has been laid out yet, so the controls get their first form from the designed size;
    // the resize events correct it later.
    applyRoom(QSize(kReconcileWidth, kReconcileHeight));
    refresh();
    // The body's room: 520 by 600, less on a screen too small for that.
    QSize room(kReconcileWidth + 48, kReconcileHeight + 140);
    // The parent's screen comes first, as this dialog has not been placed yet. boundedTo() limits
    // width and height apart: 568 by 740 on a screen with 1024 by 600 free becomes 568 by 600.
    if (const QScreen *shown = parent ? parent->screen() : screen())
        room = room.boundedTo(shown->availableGeometry().size());
    resize(room);
}

// Cancel, Escape and the window's close button all end up here, so this one check keeps the dialog
// open while a write is running. accept() does not pass through it, so finalize() can still close
// the dialog.
void ReconcileDialog::reject()
{
    if (m_finalizing)
        return;
    QDialog::reject();
}

bool ReconcileDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed before the controls exist. m_finalize is among the last to be made,
    // so once it is set applyRoom() has what it needs.
    if (m_finalize && watched == m_scroll && event->type() == QEvent::Resize)
        applyRoom(static_cast<QResizeEvent *>(event)->size());
    return QDialog::eventFilter(watched, event);
}

void ReconcileDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The icons are pixmaps already drawn in the old theme's colours. Clearing m_controlsCompact
    // makes applyRoom() set up the controls again though the width is the same, and refresh()
    // recolours the readout.
    if (m_finalize && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) {
        m_controlsCompact.reset();
        applyRoom(m_scroll->size());
        refresh();
    }
}

// Chooses between text and icon buttons by the width, and between a list that stretches and a body
// that scrolls by the height. Both choices are remembered and acted on only when they change, so
// the calls from refresh() and from resizing stay cheap.
void ReconcileDialog::applyRoom(QSize room)
{
    const bool compact = room.width() < kCompactWidth;
    // How much larger the dialog's font is than the application's; a smaller one counts as 1.
    const double scale = std::max(1.0, font().pointSizeF() / QApplication::font().pointSizeF());
    // The list never gets less than the 100 of the scrolling form, so the
    // column as laid out here may need more than the designed height.
    const bool scrolls
        = room.height() < std::max(reconcileBodyHeightNeeded(scale, compact), m_column->minimumSize().height());
    if (m_controlsCompact != compact) {
        m_controlsCompact = compact;
        const AppLocalizations &t = l10n(this);
        const design::ColorScheme scheme = design::schemeOf(this);
        const struct {
            QPushButton *button;
            QString label;
            design::IconName mark;
        } controls[] = {{m_new, t.registerReconcileNewTransaction(), design::IconName::add},
            {m_selectAll, t.registerReconcileSelectAll(), design::IconName::checkCircle},
            {m_deselectAll, t.registerReconcileDeselectAll(), design::IconName::radioUnchecked}};
        for (const auto &c : controls) {
            c.button->setAccessibleName(c.label);
            if (compact) {
                c.button->setText(QString());
                c.button->setToolTip(c.label);
                c.button->setIcon(design::icon(c.mark, QColor::fromRgba(scheme.primary)));
                // The text button's padding would leave no room for the mark.
                design::dropPadding(c.button, true);
                c.button->setIconSize(QSize(20, 20));
                // This sets the least and the greatest size together, so the wide branch has to
                // undo both; otherwise the buttons would stay 40 by 40 with their text cut off.
                c.button->setFixedSize(40, 40);
            } else {
                c.button->setText(c.label);
                c.button->setToolTip(QString());
                // In the wide form only New transaction keeps its mark; the other two show text
                // alone.
                c.button->setIcon(c.button == m_new ? design::icon(c.mark, QColor::fromRgba(scheme.primary)) : QIcon());
                design::dropPadding(c.button, false);
                c.button->setIconSize(QSize(16, 16));
                c.button->setMinimumSize(0, 0);
                c.button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            }
        }
        // The buttons' sizes have changed, so the layout has to drop what it measured and wrap
        // them again.
        if (QLayout *flow = m_new->parentWidget()->layout())
            flow->invalidate();
    }
    if (m_scrolls != scrolls) {
        m_scrolls = scrolls;
        m_list->setMinimumHeight(kListLeast);
        // When the body scrolls, the list is held at exactly 100 and the scroll area takes up the
        // rest; otherwise it may grow into the height left over.
        m_list->setMaximumHeight(scrolls ? kListLeast : QWIDGETSIZE_MAX);
    }
}

ReconcileDialog::~ReconcileDialog() = default;

// The typed balance, or none when the field is empty or the text does not pass validation for the
// account's decimal places. Callers cannot tell the two apart; refresh() validates again to find
// the message. The text is parsed only after the check, with the same marks.
std::optional<Decimal> ReconcileDialog::endingBalance() const
{
    const QString text = m_balance->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const NumberMarks marks = m_services.area.settings().numberMarks().value();
    const ValidationResult check = Validate::amount(text, marks,
        {.ambiguityDecimalPlaces = m_account.decimalPlaces,
            .field = QStringLiteral("balance"),
            .label = QStringLiteral("Statement ending balance"),
            .maxDecimalPlaces = m_account.decimalPlaces});
    if (!check.isValid())
        return std::nullopt;
    return parseAmount(text, marks);
}

// Runs for each state of the register view, also after a transaction was added elsewhere. The
// default ticks are set on the first arrival only: later ones keep the user's ticks, and a row
// that is new then comes in unticked.
void ReconcileDialog::viewArrived(const RegisterView &view)
{
    m_account = view.account;
    m_startingReconciled = view.data.summary.reconciled;
    m_candidates = reg::reconcileCandidates(view.data.rows);
    if (!m_viewSeen) {
        m_viewSeen = true;
        m_ticked = reg::defaultTicked(m_candidates);
    }
    refresh();
}

// Replaces all the ticks at once, for Select all and Deselect all. Like a tick by hand, it ends
// the wait for a new transaction and clears the last failure.
void ReconcileDialog::setTicks(reg::TickedIds ids)
{
    m_idsBeforeNew.reset();
    m_ticked = std::move(ids);
    m_failure.reset();
    refresh();
}

// Brings every part of the dialog in line with the current state; it can be called at any time
// after construction and changes no tick. The rows come before the ticks, and the totals before
// the readout and the Finalize button, since each step uses the one before.
void ReconcileDialog::refresh()
{
    // Setting check states calls back into this dialog, so a nested call returns at once. The flag
    // is cleared on the last line: a return added in between would have to clear it too, or the
    // dialog would stop updating.
    if (m_refreshing)
        return;
    m_refreshing = true;
    const AppLocalizations &t = l10n(this);
    const NumberMarks marks = m_services.area.settings().numberMarks().value();
    const AtelioDateFormat dates = m_services.area.settings().atelioDateFormat().value();
    const FormatAmountOptions style {.symbol = m_account.currencySymbol, .decimalPlaces = m_account.decimalPlaces, .marks = marks};
    m_date->setText(dates.shortText(m_statementDay));
    m_balanceEcho->refresh();
    setAmountPrefix(m_balance, m_account.currencySymbol);
    m_starting->setText(t.registerReconcileStartingBalance(formatAmount(m_startingReconciled, style)));

    // Rows are placed again only when the candidates change; ticks are set in place.
    QList<std::int64_t> shown;
    for (int i = 0; i < m_list->count(); ++i)
        shown << m_list->item(i)->data(kIdRole).toLongLong();
    QList<std::int64_t> wanted;
    for (const reg::RegisterRow &row : m_candidates)
        wanted << row.id;
    if (shown != wanted) {
        m_list->clear();
        for (const reg::RegisterRow &row : m_candidates) {
            const QString payee = row.payee.isEmpty() ? t.registerReconcileNoPayee() : row.payee;
            const QString day = dates.shortText(row.date);
            const QString subtitle = row.isTransfer ? t.registerReconcileTransferSubtitle(day) : day;
            // A deposit counts up and a withdrawal down: 0 in and 25 out gives -25, shown in the
            // expense colour. A net of exactly zero is not below zero and takes the income colour.
            const Decimal net = row.deposit - row.withdrawal;
            auto *item = new QListWidgetItem(payee);
            item->setData(kIdRole, QVariant::fromValue<qlonglong>(row.id));
            item->setData(kSubtitleRole, subtitle);
            item->setData(kAmountRole, formatAmount(net, style));
            item->setData(kBelowZeroRole, net < Decimal());
            item->setToolTip(payee);
            item->setData(Qt::AccessibleTextRole, payee);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            m_list->addItem(item);
        }
    }
    const QSet<std::int64_t> ticked(m_ticked.cbegin(), m_ticked.cend());
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        item->setCheckState(ticked.contains(item->data(kIdRole).toLongLong()) ? Qt::Checked : Qt::Unchecked);
    }
    // A transaction just added through New transaction is brought into view.
    if (m_idsBeforeNew) {
        // The ids noted by newTransaction() are compared with the candidates: {3, 5} before and
        // {3, 5, 8} now picks 8. Index i fits both lists because the rows were just placed in the
        // candidates' order. The break has to follow the reset, as the loop's test reads the value
        // that was cleared. With nothing new, the ids are kept for the next view.
        for (int i = 0; i < m_candidates.size(); ++i)
            if (!m_idsBeforeNew->contains(m_candidates[i].id)) {
                m_idsBeforeNew.reset();
                m_list->scrollToItem(m_list->item(i));
                m_list->setCurrentRow(i);
                break;
            }
    }
    const bool any = !m_candidates.isEmpty();
    // Until the first view arrives the empty list stays in place, so the "nothing" text does not
    // show while the rows are merely on their way.
    m_list->setVisible(any || !m_viewSeen);
    m_empty->setVisible(!any && m_viewSeen);

    std::optional<QString> problem;
    const QString text = m_balance->text().trimmed();
    if (!text.isEmpty()) {
        const ValidationResult check = Validate::amount(text, marks,
            {.ambiguityDecimalPlaces = m_account.decimalPlaces,
                .field = QStringLiteral("balance"),
                .label = QStringLiteral("Statement ending balance"),
                .maxDecimalPlaces = m_account.decimalPlaces});
        // The message is looked up by the field key given to the check above, so the two strings
        // have to stay the same. An empty field is no problem here; it only leaves the totals out.
        problem = design::AmountValidationMessages::messageIn(check, t, QStringLiteral("balance"));
    }
    m_balanceProblem->setText(problem.value_or(QString()));
    m_balanceProblem->setVisible(problem.has_value());

    const std::optional<Decimal> ending = endingBalance();
    std::optional<reg::ReconcileTotals> totals;
    // Totals need both the rows and a valid balance. Without them the readout asks for the balance
    // and Finalize stays off.
    if (m_viewSeen && ending)
        totals = reg::reconcileTotals(m_startingReconciled, m_candidates, *ending, m_ticked);
    const design::ColorScheme scheme = design::schemeOf(this);
    const QRgb income = design::FinanceColors::palette(scheme.brightness, false).positive;
    const auto mark = [&](std::optional<design::IconName> name, QRgb color) {
        m_readoutIcon->setPixmap(name ? design::icon(*name, QColor::fromRgba(color)).pixmap(20, 20) : QPixmap());
        m_readoutIcon->setVisible(name.has_value());
        setTextColor(m_readout, color);
    };
    const QString textStyle = totals ? QStringLiteral("labelLarge") : QStringLiteral("bodySmall");
    // A style sheet takes in a changed property only after the widget is polished again. Comparing
    // first avoids that work on refreshes that keep the same style.
    if (m_readout->property("textStyle").toString() != textStyle) {
        m_readout->setProperty("textStyle", textStyle);
        m_readout->style()->unpolish(m_readout);
        m_readout->style()->polish(m_readout);
    }
    if (!totals) {
        m_readout->setText(t.registerReconcileEnterBalance());
        mark(std::nullopt, scheme.outline);
    } else if (totals->isBalanced()) {
        m_readout->setText(t.registerReconcileBalanced());
        mark(design::IconName::checkCircle, income);
    } else {
        m_readout->setText(t.registerReconcileClearedDifference(
            formatAmount(totals->cleared, style), formatAmount(totals->difference, style)));
        mark(design::IconName::errorOutline, scheme.error);
    }
    m_failureLine->setMessage(m_failure ? std::optional<QString>(t.render(*m_failure)) : std::nullopt);
    // A message under the field or the readout takes room from the list.
    if (m_scroll->isVisible())
        applyRoom(m_scroll->size());
    // Stale rows are never finalized: not while the register view is failing.
    const bool viewReady = m_view && m_view->cell->value().dataOrNull() != nullptr;
    m_finalize->setEnabled(!m_finalizing && viewReady && totals && totals->isBalanced());
    m_cancel->setEnabled(!m_finalizing);
    for (QPushButton *b : {m_new, m_selectAll, m_deselectAll})
        b->setEnabled(!m_finalizing);
    m_balance->setEnabled(!m_finalizing);
    m_list->setEnabled(!m_finalizing);
    m_refreshing = false;
}

// Asks for the statement date, between 1 January 1900 and 1 January 2100. The dialog may be gone
// when the picker answers, so the token is checked before any member is touched; a cancelled
// picker leaves the date as it was.
QCoro::Task<void> ReconcileDialog::pickDate()
{
    const auto self = m_life.guard(this);
    auto picking
        = design::pickDate(this, datePickerSettings(m_services.area.settings().atelioDateFormat().value()),
            m_statementDay, QDate(1900, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> picked = co_await picking;
    if (!self || !picked)
        co_return;
    m_statementDay = *picked;
    m_failure.reset();
    refresh();
}

// Notes which candidates are there now and opens the transaction dialog for the same account. The
// result comes back not from that call but through viewArrived(), where refresh() finds the id
// that was not there before.
void ReconcileDialog::newTransaction()
{
    QList<std::int64_t> ids;
    for (const reg::RegisterRow &row : m_candidates)
        ids << row.id;
    m_idsBeforeNew = ids;
    m_failure.reset();
    refresh();
    openTransactionDialog(this, m_services, m_accountId);
}

// Writes the reconciliation, then closes the dialog or shows why it failed. Whether the totals
// balance is decided in refresh(), which enables the button; here only a running write or a
// missing balance stops it.
QCoro::Task<void> ReconcileDialog::finalize()
{
    const std::optional<Decimal> ending = endingBalance();
    if (m_finalizing || !ending)
        co_return;
    const LifeGuard::Token self = m_guard.token();
    // Set before refresh(), which reads it to disable the buttons, the field and the list, so the
    // ticks cannot be changed by hand while the write runs.
    m_finalizing = true;
    m_failure.reset();
    refresh();
    const reg::ReconcileSides sides = reg::splitReconcileSides(m_candidates, m_ticked);
    try {
        auto writing = m_editor.finalizeReconciliation(
            m_accountId, sides.transferSide, *ending, sides.ownSide, m_statementDay);
        co_await writing;
        if (!self)
            co_return;
        accept();
    } catch (...) {
        // The dialog can be destroyed while the write runs, so a failure too must check the token
        // before it touches members. Only a failure unlocks the dialog; after a success it closes
        // still locked.
        if (!self)
            co_return;
        m_finalizing = false;
        m_failure = editorFailureWords(std::current_exception());
        refresh();
    }
}

// open() returns at once, without waiting for an answer. The dialog deletes itself on closing, so
// the caller must not delete it or use the pointer after that.
ReconcileDialog *openReconcileDialog(QWidget *parent, TransactionDialogServices services, std::int64_t accountId)
{
    auto *dialog = new ReconcileDialog(services, accountId, parent);
    dialog->open();
    return dialog;
}

} // namespace tl::ui
