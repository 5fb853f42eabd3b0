#include "tl_ui_transaction/reconcile_dialog.h"

#include "tl_core/async/resilience.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/date_picker.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

constexpr int kIdRole = Qt::UserRole + 1;

void setTone(QLabel *label, const QString &tone)
{
    if (label->property("tone").toString() == tone)
        return;
    label->setProperty("tone", tone);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

ReconcileDialog::ReconcileDialog(TransactionDialogServices services, std::int64_t accountId, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_accountId(accountId)
    , m_editor(services.state.document().database(), services.documentPath)
    , m_statementDay(localDay(services.clock.now()))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    const AppLocalizations &t = l10n(this);
    setWindowTitle(t.registerReconcile());
    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(t.registerReconcile(), this);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    outer->addWidget(title);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("reconcile-body"));
    body->setMinimumSize(520, 420);
    auto *column = new QVBoxLayout(body);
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
    balanceColumn->addWidget(design::understoodAmountLine(m_balance, {}, body));
    m_balanceProblem = new QLabel(body);
    m_balanceProblem->setObjectName(QStringLiteral("reconcile-balance-problem"));
    m_balanceProblem->setProperty("tone", QStringLiteral("error"));
    m_balanceProblem->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_balanceProblem->hide();
    balanceColumn->addWidget(m_balanceProblem);
    connect(m_balance, &QLineEdit::textChanged, this, [this] {
        m_failure.reset();
        refresh();
    });
    top->addLayout(balanceColumn, 1);
    m_date = new QPushButton(body);
    m_date->setObjectName(QStringLiteral("reconcile-date"));
    m_date->setAccessibleName(t.registerReconcileStatementDate());
    m_date->setIcon(design::icon(design::IconName::calendar, QColor::fromRgba(design::schemeOf(this).onSurface)));
    connect(m_date, &QPushButton::clicked, this, &ReconcileDialog::pickDate);
    top->addSpacing(12);
    top->addWidget(m_date, 0, Qt::AlignTop);
    column->addLayout(top);

    m_starting = new QLabel(body);
    m_starting->setObjectName(QStringLiteral("reconcile-starting"));
    m_starting->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_starting->setProperty("tone", QStringLiteral("variant"));
    column->addWidget(m_starting);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(4);
    const auto control = [&](const QString &key, const QString &text) {
        auto *b = new QPushButton(text, body);
        b->setObjectName(key);
        b->setProperty("buttonStyle", QStringLiteral("text"));
        controls->addWidget(b);
        return b;
    };
    m_new = control(QStringLiteral("reconcile-new-transaction"), t.registerReconcileNewTransaction());
    m_new->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    m_selectAll = control(QStringLiteral("reconcile-select-all"), t.registerReconcileSelectAll());
    m_deselectAll = control(QStringLiteral("reconcile-deselect-all"), t.registerReconcileDeselectAll());
    controls->addStretch();
    connect(m_new, &QPushButton::clicked, this, &ReconcileDialog::newTransaction);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { setTicks(reg::tickAll(m_candidates)); });
    connect(m_deselectAll, &QPushButton::clicked, this, [this] { setTicks({}); });
    column->addLayout(controls);

    m_list = new QListWidget(body);
    m_list->setObjectName(QStringLiteral("reconcile-list"));
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(3);
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_refreshing)
            return;
        const std::int64_t id = item->data(kIdRole).toLongLong();
        m_idsBeforeNew.reset();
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
    m_readout = new QLabel(body);
    m_readout->setObjectName(QStringLiteral("reconcile-readout"));
    column->addWidget(m_readout);
    m_failureLine = new design::InlineFailure(body);
    column->addWidget(m_failureLine);
    outer->addWidget(body, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(t.widgetsCancel(), QDialogButtonBox::RejectRole);
    m_finalize = buttons->addButton(t.registerReconcileFinalize(), QDialogButtonBox::AcceptRole);
    m_finalize->setObjectName(QStringLiteral("reconcile-finalize"));
    m_finalize->setProperty("buttonStyle", QStringLiteral("filled"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_finalize, &QPushButton::clicked, this, [this] { (void)finalize(); });
    outer->addWidget(buttons);

    m_view = services.state.registerView().view(accountId);
    design::bind(body, *m_view->cell, [this](const RegisterView &view) { viewArrived(view); });
    design::bind(this, services.state.settings().numberMarks(), [this](const NumberMarks &) { refresh(); });
    m_balance->setFocus();
    refresh();
}

ReconcileDialog::~ReconcileDialog() = default;

std::optional<Decimal> ReconcileDialog::endingBalance() const
{
    const QString text = m_balance->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const NumberMarks marks = m_services.state.settings().numberMarks().value();
    const ValidationResult check = Validate::amount(text, marks,
        {.ambiguityDecimalPlaces = m_account.decimalPlaces,
            .field = QStringLiteral("balance"),
            .label = QStringLiteral("Statement ending balance"),
            .maxDecimalPlaces = m_account.decimalPlaces});
    if (!check.isValid())
        return std::nullopt;
    return parseAmount(text, marks);
}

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

void ReconcileDialog::setTicks(reg::TickedIds ids)
{
    m_idsBeforeNew.reset();
    m_ticked = std::move(ids);
    m_failure.reset();
    refresh();
}

void ReconcileDialog::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const AppLocalizations &t = l10n(this);
    const NumberMarks marks = m_services.state.settings().numberMarks().value();
    const AtelioDateFormat dates = m_services.state.settings().atelioDateFormat().value();
    const FormatAmountOptions style {.symbol = m_account.currencySymbol, .decimalPlaces = m_account.decimalPlaces, .marks = marks};
    m_date->setText(dates.shortText(m_statementDay));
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
            auto *item = new QListWidgetItem(
                payee + QStringLiteral("\n") + subtitle + QStringLiteral("    ")
                + formatAmount(row.deposit - row.withdrawal, style));
            item->setData(kIdRole, QVariant::fromValue<qlonglong>(row.id));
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
        for (int i = 0; i < m_candidates.size(); ++i)
            if (!m_idsBeforeNew->contains(m_candidates[i].id)) {
                m_idsBeforeNew.reset();
                m_list->scrollToItem(m_list->item(i));
                m_list->setCurrentRow(i);
                break;
            }
    }
    const bool any = !m_candidates.isEmpty();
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
        problem = design::AmountValidationMessages::messageIn(check, t, QStringLiteral("balance"));
    }
    m_balanceProblem->setText(problem.value_or(QString()));
    m_balanceProblem->setVisible(problem.has_value());

    const std::optional<Decimal> ending = endingBalance();
    std::optional<reg::ReconcileTotals> totals;
    if (m_viewSeen && ending)
        totals = reg::reconcileTotals(m_startingReconciled, m_candidates, *ending, m_ticked);
    if (!totals) {
        m_readout->setText(t.registerReconcileEnterBalance());
        setTone(m_readout, QStringLiteral("variant"));
    } else if (totals->isBalanced()) {
        m_readout->setText(t.registerReconcileBalanced());
        setTone(m_readout, QStringLiteral("primary"));
    } else {
        m_readout->setText(t.registerReconcileClearedDifference(
            formatAmount(totals->cleared, style), formatAmount(totals->difference, style)));
        setTone(m_readout, QStringLiteral("error"));
    }
    m_failureLine->setMessage(m_failure ? std::optional<QString>(t.render(*m_failure)) : std::nullopt);
    m_finalize->setEnabled(!m_finalizing && totals && totals->isBalanced());
    m_cancel->setEnabled(!m_finalizing);
    for (QPushButton *b : {m_new, m_selectAll, m_deselectAll})
        b->setEnabled(!m_finalizing);
    m_balance->setEnabled(!m_finalizing);
    m_list->setEnabled(!m_finalizing);
    m_refreshing = false;
}

void ReconcileDialog::pickDate()
{
    const std::optional<QDate> picked = design::showDatePicker(this,
        datePickerSettings(m_services.state.settings().atelioDateFormat().value()), m_statementDay,
        QDate(1900, 1, 1), QDate(2100, 1, 1));
    if (!picked)
        return;
    m_statementDay = *picked;
    m_failure.reset();
    refresh();
}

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

QCoro::Task<void> ReconcileDialog::finalize()
{
    const std::optional<Decimal> ending = endingBalance();
    if (m_finalizing || !ending)
        co_return;
    const LifeGuard::Token self = m_guard.token();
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
        if (!self)
            co_return;
        m_finalizing = false;
        m_failure = classifyFault(std::current_exception()).message();
        refresh();
    }
}

ReconcileDialog *openReconcileDialog(QWidget *parent, TransactionDialogServices services, std::int64_t accountId)
{
    auto *dialog = new ReconcileDialog(services, accountId, parent);
    dialog->open();
    return dialog;
}

} // namespace tl::ui
