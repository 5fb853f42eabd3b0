/*
 * Edits the split lines that live in the dialog's state. The widgets of a row write into that
 * state by line index, and changes of amount, kind or number also emit changed(), the dialog's cue
 * to draw again. present() then compares the shape of the lines with the last one drawn, has
 * rebuildRows() make new rows if it differs, and fills in texts, problems, the remaining amount
 * and the refusal. While it does so, m_showing keeps its own writes from being taken for edits.
 */
#include "transaction_split_editor.h"

#include "tl_core/money/amount_text.h"
#include "tl_design/amount_entry.h"
#include "tl_design/compact.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

// Builds only the fixed parts. The rows come with the first present(): m_shape starts empty, while
// a computed shape holds at least the digits of the target count, so the two differ.
TransactionSplitEditor::TransactionSplitEditor(TransactionSectionHost host, QWidget *parent)
    : QWidget(parent)
    , m_host(std::move(host))
{
    setObjectName(QStringLiteral("split-editor"));
    const AppLocalizations &t = l10n(this);
    auto *split = new QVBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    auto *linesHolder = new QWidget(this);
    m_lines = new QVBoxLayout(linesHolder);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(8);
    split->addWidget(linesHolder);
    auto *addLine = new QPushButton(t.registerSplitLineAdd(), this);
    addLine->setObjectName(QStringLiteral("split-add-line"));
    addLine->setProperty("buttonStyle", QStringLiteral("text"));
    // Push buttons in a dialog are auto-default, and Enter in a field could otherwise add a line.
    addLine->setAutoDefault(false);
    addLine->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    connect(addLine, &QPushButton::clicked, this, [this] {
        m_host.state.addSplitLine(m_host.context, m_host.marks());
        Q_EMIT changed();
    });
    split->addWidget(addLine, 0, Qt::AlignLeft);
    m_remaining = new QLabel(this);
    m_remaining->setObjectName(QStringLiteral("split-remaining"));
    m_remaining->setProperty("textStyle", QStringLiteral("labelLarge"));
    split->addWidget(m_remaining);
    m_refusal = design::fieldErrorLine(this);
    m_refusal->setObjectName(QStringLiteral("split-refusal"));
    split->addWidget(m_refusal);
}

// Makes one row per line, in order, so that row i of the layout belongs to line i. The object
// names given here are how present() finds the parts again. Handlers capture the index i, which
// holds as long as a change in the number of lines leads to new rows.
void TransactionSplitEditor::rebuildRows()
{
    const AppLocalizations &t = l10n(this);
    TransactionDialogState &state = m_host.state;
    const QList<EditorAccount> targets = state.transferTargets(m_host.context);
    const int places = state.sourcePlaces(m_host.context);
    // A row's own Remove or kind button is what brings us here.
    design::retireLayoutItems(m_lines);
    m_echoes.clear();
    for (int i = 0; i < state.splitLines.size(); ++i) {
        const SplitLineDraft &line = state.splitLines[i];
        auto *row = new QWidget(m_lines->parentWidget());
        row->setObjectName(QStringLiteral("split-line-%1").arg(i));
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        if (line.transferAccountId) {
            auto *box = new QComboBox(row);
            box->setObjectName(QStringLiteral("split-transfer"));
            box->setAccessibleName(t.registerTxnSplitTransferTo());
            for (const EditorAccount &a : targets)
                box->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
            box->setCurrentIndex(std::max(0, box->findData(QVariant::fromValue<qlonglong>(*line.transferAccountId))));
            // activated comes only from the user's choice, so setting the index above doesn't
            // write back. The index check covers a signal from a row whose line is already gone.
            // Neither this handler nor the category's emits changed().
            connect(box, &QComboBox::activated, this, [this, i, box](int index) {
                if (i < m_host.state.splitLines.size())
                    m_host.state.splitLines[i].transferAccountId = box->itemData(index).toLongLong();
            });
            grid->addWidget(box, 0, 0);
        } else {
            auto *name = new QLineEdit(row);
            name->setObjectName(QStringLiteral("split-category"));
            name->setPlaceholderText(t.registerTxnSplitCategory());
            name->setAccessibleName(t.registerTxnSplitCategory());
            name->setText(line.categoryText);
            // textEdited fires for typing only, so a setText() from present() doesn't come back
            // here.
            connect(name, &QLineEdit::textEdited, this, [this, i](const QString &text) {
                if (i < m_host.state.splitLines.size())
                    m_host.state.splitLines[i].categoryText = text;
            });
            grid->addWidget(name, 0, 0);
        }
        auto *kind = new QToolButton(row);
        kind->setObjectName(QStringLiteral("split-kind"));
        const QString kindText
            = line.transferAccountId ? t.registerTxnSplitMakeCategory() : t.registerTxnSplitMakeTransfer();
        kind->setToolTip(kindText);
        kind->setAccessibleName(kindText);
        kind->setIcon(design::icon(line.transferAccountId ? design::IconName::category : design::IconName::arrowOut,
            QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)));
        // Without an account to transfer to, the kind can't be switched. The target count is part
        // of the shape, so the button is made again when that count changes.
        kind->setEnabled(!targets.isEmpty());
        connect(kind, &QToolButton::clicked, this, [this, i] {
            m_host.state.toggleSplitLineKind(i, m_host.context);
            Q_EMIT changed();
        });
        grid->addWidget(kind, 0, 1);
        // Unlike the amounts of addAmountField(), a split line may be negative.
        auto *amount = new design::AmountLineEdit({.allowNegative = true, .expression = true, .functions = true}, row);
        amount->setObjectName(QStringLiteral("split-amount"));
        amount->setAccessibleName(t.registerTxnAmount());
        amount->setText(line.amountText);
        new design::EvaluateOnLeave(amount, [this, places](const QString &text) {
            return expressionResultText(text, m_host.marks(), {.decimalPlaces = places, .functions = m_host.state.fx()});
        });
        // textChanged also fires for text set by code, hence the m_showing test: without it,
        // present() filling the field would emit changed() from within the redraw. The starting
        // text was set before this connection and so isn't reported.
        connect(amount, &QLineEdit::textChanged, this, [this, i](const QString &text) {
            if (m_showing || i >= m_host.state.splitLines.size())
                return;
            m_host.state.splitLines[i].amountText = text;
            Q_EMIT changed();
        });
        grid->addWidget(amount, 0, 2);
        design::UnderstoodLine *echo = m_host.amountEcho(amount, row);
        echo->setObjectName(QStringLiteral("split-amount-understood"));
        // Kept so that present() can refresh the echo lines without searching the rows.
        m_echoes << echo;
        grid->addWidget(echo, 1, 2, 1, 2);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("split-remove"));
        remove->setToolTip(t.registerTxnSplitRemove());
        remove->setAccessibleName(t.registerTxnSplitRemove());
        remove->setIcon(design::icon(design::IconName::remove, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)));
        connect(remove, &QToolButton::clicked, this, [this, i] {
            m_host.state.removeSplitLine(i);
            Q_EMIT changed();
        });
        grid->addWidget(remove, 0, 3);
        // Starts without a message; present() fills it from the state's problems for this line.
        auto *problem = design::fieldErrorLine(row);
        problem->setObjectName(QStringLiteral("split-problem"));
        grid->addWidget(problem, 2, 0, 1, 4);
        // The name takes a larger share in a compact window.
        grid->setColumnStretch(0, design::isCompact(this) ? 5 : 4);
        grid->setColumnStretch(2, 2);
        m_lines->addWidget(row);
    }
}

// Brings the widgets in line with the state, and is meant to be called after each change. Rows are
// made first when needed, because the loop below only fills rows that exist.
void TransactionSplitEditor::present()
{
    // Setting texts below sends signals, and a call that comes back here in the middle of a redraw
    // has to end at once.
    if (m_showing)
        return;
    m_showing = true;
    const AppLocalizations &t = l10n(this);
    const TransactionDialogState &state = m_host.state;
    const NumberMarks nm = m_host.marks();
    const EditorAccount *source = m_host.context.account(state.sourceAccountId());
    const QString symbol = source ? source->symbol : QString();
    const int places = state.sourcePlaces(m_host.context);
    // One letter per line, then the number of transfer targets: category, transfer, category with
    // 3 targets gives "ctc3". Typing an amount leaves this as it is, so the rows and the focus
    // stay. The count belongs in it because each transfer box is filled with the targets when its
    // row is made.
    QString shape;
    for (const SplitLineDraft &line : state.splitLines)
        shape += line.transferAccountId ? QLatin1Char('t') : QLatin1Char('c');
    shape += QString::number(state.transferTargets(m_host.context).size());
    if (shape != m_shape) {
        m_shape = shape;
        rebuildRows();
    }
    for (int i = 0; i < m_lines->count() && i < state.splitLines.size(); ++i) {
        QWidget *row = m_lines->itemAt(i)->widget();
        if (auto *amount = row->findChild<design::AmountLineEdit *>(QStringLiteral("split-amount"))) {
            // setText() moves the cursor to the end even when the text is the same, which would
            // disturb someone typing in the middle.
            if (amount->text() != state.splitLines[i].amountText)
                amount->setText(state.splitLines[i].amountText);
            setAmountPrefix(amount, symbol);
        }
        // A transfer row has no category field, so the search gives null there.
        if (auto *name = row->findChild<QLineEdit *>(QStringLiteral("split-category")))
            if (name->text() != state.splitLines[i].categoryText)
                name->setText(state.splitLines[i].categoryText);
        std::optional<QString> problem;
        // Only amount problems of this very line count; with several, the last one in the list is
        // shown.
        for (const FieldProblem &p : state.problems)
            if (p.field == QStringLiteral("splitAmount") && p.line == i)
                problem = design::AmountValidationMessages::messageIn(p.result, t, p.field);
        showFieldProblem(row->findChild<QLabel *>(QStringLiteral("split-problem")), problem);
    }
    const Decimal rest = state.remaining(m_host.context, nm);
    m_remaining->setText(
        t.registerSplitRemaining(formatAmount(rest, {.symbol = symbol, .decimalPlaces = places, .marks = nm})));
    const design::ColorScheme scheme = design::schemeOf(this);
    // Only an exact zero gets the positive colour; too little and too much both show as an error.
    setTextColor(m_remaining,
        rest.isZero() ? design::FinanceColors::palette(scheme.brightness, false).positive : scheme.error);
    const std::optional<Message> refusal = state.refusalWords();
    showFieldProblem(m_refusal, refusal ? std::optional<QString>(t.render(*refusal)) : std::nullopt);
    // Refreshed last, once the amounts and prefixes are in place. The pointers turn null by
    // themselves when a row's echo line is destroyed.
    for (const QPointer<design::UnderstoodLine> &echo : std::as_const(m_echoes))
        if (echo)
            echo->refresh();
    m_showing = false;
}

} // namespace tl::ui
