/*
 * Loads a plan that groups payees for merging, lets the user look it over and tick extra
 * suggestions, then applies it or takes back the last run. The three coroutines load(), apply()
 * and undo() each start a job and touch the widgets again only after checking that the dialog
 * still lives. They leave their results in m_loaded, m_outcome, m_step and m_busy, and redraw()
 * turns that shared state into texts, enabled buttons and the page in view. Ticks gather in
 * m_ticked and reach the plan only when the next load() hands them over.
 */
#include "tl_ui_lists/payee_tidy_dialog.h"

#include "list_parts.h"

#include "tl_design/job_progress_line.h"
#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {
namespace {

// The large-merge mark and the names shown under a row.
constexpr int kLargeMerge = 21;
constexpr int kNamesShown = 8;
// The preview shows at most this many groups; setPlan() counts the others in the line under the
// list.
constexpr int kGroupLimit = 100;

// The values are page indexes in m_content, so they must follow the order in which the constructor
// adds the pages: the empty widget first, then the preview, the suggestions and the outcome.
enum ContentPage { nothingYet, previewPage, suggestionsPage, donePage };

QString grouped(std::int64_t n, const NumberMarks &marks)
{
    return groupedInt(n, marks);
}

QTreeView *treeView(QStandardItemModel *model, QWidget *parent)
{
    auto *view = new QTreeView(parent);
    view->setModel(model);
    view->setHeaderHidden(true);
    view->setUniformRowHeights(true);
    // Items of a standard model are editable by default, so the view has to refuse editors. Tick
    // boxes still work, as they depend on the item's flags and not on the edit triggers.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideRight);
    return view;
}

// The first eight names, then how many more.
void addNames(QStandardItem *row, const QStringList &names, const AppLocalizations &texts)
{
    // With 11 names, eight get a line of their own and the closing line is given the number 3;
    // with exactly eight there is no closing line.
    for (int i = 0; i < std::min<int>(kNamesShown, names.size()); ++i) {
        auto *line = new QStandardItem(names[i]);
        line->setFlags(Qt::ItemIsEnabled);
        // The empty second item fills the count column, so that a child row has the same two
        // columns as the row above it.
        row->appendRow({line, new QStandardItem()});
    }
    if (names.size() > kNamesShown) {
        auto *more = new QStandardItem(texts.payeesTidyAndMore(names.size() - kNamesShown));
        more->setFlags(Qt::ItemIsEnabled);
        row->appendRow({more, new QStandardItem()});
    }
}

} // namespace

// Picks the groups worth showing: those that join at least two payees, and single payees whose
// reason is not unchanged. The largest come first, and the stable sort keeps the plan's order
// among equals: sizes 2, 5, 2 become 5, 2, 2 with the two pairs in their old order.
QList<PayeeTidyGroup> previewGroups(const PayeeTidyPlan &plan)
{
    QList<PayeeTidyGroup> shown;
    for (const PayeeTidyGroup &g : plan.groups)
        if (g.payeeIds.size() >= 2 || g.reason != PayeeTidyReason::unchanged)
            shown.push_back(g);
    std::stable_sort(shown.begin(), shown.end(), [](const PayeeTidyGroup &a, const PayeeTidyGroup &b) {
        return a.payeeIds.size() > b.payeeIds.size();
    });
    return shown;
}

// ---- the preview list -------------------------------------------------------------------------------

PayeeTidyPreviewList::PayeeTidyPreviewList(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_nothing = list_parts::mutedLabel(l10n(this).payeesTidyNothing(), this);
    m_nothing->setObjectName(QStringLiteral("tidy-nothing"));
    m_nothing->setWordWrap(true);
    column->addWidget(m_nothing);
    m_model = new QStandardItemModel(this);
    m_view = treeView(m_model, this);
    m_view->setObjectName(QStringLiteral("tidy-preview"));
    column->addWidget(m_view, 1);
    m_more = list_parts::mutedLabel(QString(), this);
    m_more->setObjectName(QStringLiteral("tidy-more"));
    column->addWidget(m_more);
}

// Rebuilds the whole list from a plan. The names map supplies the text for the member ids, and the
// limit caps the rows, not the count of what lies beyond them.
void PayeeTidyPreviewList::setPlan(
    const PayeeTidyPlan &plan, const QHash<std::int64_t, QString> &names, int limit, const NumberMarks &marks)
{
    const AppLocalizations &texts = l10n(this);
    const QList<PayeeTidyGroup> groups = previewGroups(plan);
    m_nothing->setVisible(groups.isEmpty());
    m_view->setVisible(!groups.isEmpty());
    // Clearing the model drops its columns too, so the count of two is set again before rows go
    // in.
    m_model->clear();
    m_model->setColumnCount(2);
    const QColor error = QColor::fromRgba(design::schemeOf(this).error);
    // The groups are already sorted by size, so the limit cuts off the smallest ones.
    for (int i = 0; i < std::min<int>(limit, groups.size()); ++i) {
        const PayeeTidyGroup &g = groups[i];
        const qint64 members = g.payeeIds.size();
        const QString count = grouped(g.transactionCount, marks);
        // The mark itself counts as large: 20 members get the plain line, 21 get the large wording
        // and the error colour.
        const bool large = members >= kLargeMerge;
        auto *title = new QStandardItem(g.name);
        title->setData(QStringLiteral("tidy-group-%1").arg(g.keepPayeeId), kTidyKeyRole);
        title->setToolTip(g.name);
        title->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto *line
            = new QStandardItem(large ? texts.payeesTidyGroupLineLarge(members, g.transactionCount, count)
                                      : texts.payeesTidyGroupLine(members, g.transactionCount, count));
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (large)
            line->setForeground(error);
        QStringList memberNames;
        // An id with no entry in the names still gets a line: 57 would show as #57.
        for (std::int64_t id : g.payeeIds)
            memberNames << names.value(id, QStringLiteral("#%1").arg(id));
        addNames(title, memberNames, texts);
        m_model->appendRow({title, line});
    }
    // With 130 groups and a limit of 100 this is 30. With 40 groups the difference is -60, which
    // is raised to 0 and hides the line.
    const qint64 beyond = std::max<qint64>(0, groups.size() - limit);
    m_more->setVisible(beyond > 0);
    m_more->setText(beyond > 0 ? texts.payeesTidyMorePayees(grouped(beyond, marks)) : QString());
    // The resize modes belong to the header's sections, which went when the model was cleared.
    // They are therefore set on each call, and only after the model has its two columns again.
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

// ---- the dialog -----------------------------------------------------------------------------------

PayeeTidyDialog::PayeeTidyDialog(
    PayeeTidyRuns runs, Cell<NumberMarks> &marks, Cell<AtelioDateFormat> &dates, QWidget *parent)
    : QDialog(parent)
    , m_runs(std::move(runs))
    , m_marks(marks)
    , m_dates(dates)
{
    const AppLocalizations &texts = l10n(this);
    setWindowTitle(texts.payeesTidyTitle());
    resize(640, 640);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    auto *title = new QLabel(texts.payeesTidyTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title);
    m_error = new design::InlineFailure(this);
    m_error->setObjectName(QStringLiteral("tidy-error"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    m_notice = new QLabel(this);
    m_notice->setWordWrap(true);
    m_notice->hide();
    column->addWidget(m_notice);

    m_content = new QStackedWidget(this);
    // This blank page takes index 0 and is what the user sees until a first load has succeeded.
    m_content->addWidget(new QWidget(m_content));
    column->addWidget(m_content, 1);

    // The preview.
    auto *preview = new QWidget(m_content);
    auto *pc = new QVBoxLayout(preview);
    pc->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel(preview);
    m_summary->setObjectName(QStringLiteral("tidy-summary"));
    m_summary->setProperty("textStyle", QStringLiteral("titleMedium"));
    pc->addWidget(m_summary);
    auto *explain = list_parts::mutedLabel(texts.payeesTidyExplain(), preview);
    explain->setWordWrap(true);
    pc->addWidget(explain);
    m_lastCard = new QFrame(preview);
    m_lastCard->setObjectName(QStringLiteral("tidy-last-card"));
    m_lastCard->setProperty("card", true);
    auto *lc = new QHBoxLayout(m_lastCard);
    m_lastLine = new QLabel(m_lastCard);
    m_lastLine->setObjectName(QStringLiteral("tidy-last"));
    lc->addWidget(m_lastLine, 1);
    m_undo = new QPushButton(texts.payeesTidyUndoLast(), m_lastCard);
    m_undo->setObjectName(QStringLiteral("tidy-undo"));
    lc->addWidget(m_undo);
    pc->addWidget(m_lastCard);
    m_preview = new PayeeTidyPreviewList(preview);
    pc->addWidget(m_preview, 1);
    auto *pb = new QHBoxLayout();
    pb->addStretch(1);
    m_review = new QPushButton(preview);
    m_review->setObjectName(QStringLiteral("tidy-review"));
    pb->addWidget(m_review);
    auto *cancel = new QPushButton(texts.widgetsCancel(), preview);
    pb->addWidget(cancel);
    m_apply = new QPushButton(texts.payeesTidyApply(), preview);
    m_apply->setObjectName(QStringLiteral("tidy-apply"));
    m_apply->setProperty("buttonStyle", QStringLiteral("filled"));
    // Enter presses Apply unless another button has the focus.
    m_apply->setDefault(true);
    pb->addWidget(m_apply);
    pc->addLayout(pb);
    m_content->addWidget(preview);

    // The suggestions.
    auto *suggestions = new QWidget(m_content);
    auto *sc = new QVBoxLayout(suggestions);
    sc->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(texts.payeesTidySuggestionsTitle(), suggestions);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    sc->addWidget(heading);
    auto *help = list_parts::mutedLabel(texts.payeesTidySuggestionsHelp(), suggestions);
    help->setWordWrap(true);
    sc->addWidget(help);
    auto *ticks = new QHBoxLayout();
    m_tickAll = new QPushButton(texts.payeesTidyTickAll(), suggestions);
    m_untickAll = new QPushButton(texts.payeesTidyUntickAll(), suggestions);
    ticks->addWidget(m_tickAll);
    ticks->addWidget(m_untickAll);
    ticks->addStretch(1);
    sc->addLayout(ticks);
    m_suggestions = new QStandardItemModel(this);
    m_suggestionsView = treeView(m_suggestions, suggestions);
    m_suggestionsView->setObjectName(QStringLiteral("tidy-suggestions"));
    sc->addWidget(m_suggestionsView, 1);
    auto *sb = new QHBoxLayout();
    sb->addStretch(1);
    m_back = new QPushButton(suggestions);
    m_back->setObjectName(QStringLiteral("tidy-suggestions-done"));
    m_back->setProperty("buttonStyle", QStringLiteral("filled"));
    sb->addWidget(m_back);
    sc->addLayout(sb);
    m_content->addWidget(suggestions);

    // The outcome.
    auto *done = new QWidget(m_content);
    auto *dc = new QVBoxLayout(done);
    dc->setContentsMargins(0, 0, 0, 0);
    auto *doneLine = new QHBoxLayout();
    auto *check = new QLabel(done);
    check->setPixmap(design::icon(design::IconName::check, QColor::fromRgba(design::schemeOf(this).primary))
                         .pixmap(28, 28));
    doneLine->addWidget(check);
    m_done = new QLabel(done);
    m_done->setObjectName(QStringLiteral("tidy-done"));
    m_done->setProperty("textStyle", QStringLiteral("titleMedium"));
    doneLine->addWidget(m_done, 1);
    dc->addLayout(doneLine);
    m_doneBody = new QLabel(done);
    m_doneBody->setWordWrap(true);
    dc->addWidget(m_doneBody);
    dc->addStretch(1);
    auto *db = new QHBoxLayout();
    db->addStretch(1);
    auto *close = new QPushButton(texts.widgetsClose(), done);
    close->setProperty("buttonStyle", QStringLiteral("filled"));
    db->addWidget(close);
    dc->addLayout(db);
    m_content->addWidget(done);

    // The progress line sits below the stacked pages and not inside one of them, so it stays in
    // place whichever step is showing.
    m_progress = new design::JobProgressLine(this);
    column->addWidget(m_progress);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The returned task is dropped on purpose here and below: a QCoro task starts running at once
    // and goes on without its handle, and each coroutine deals with its own failures.
    connect(m_apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(m_undo, &QPushButton::clicked, this, [this] { undo(); });
    connect(m_review, &QPushButton::clicked, this, [this] { showStep(Step::suggestions); });
    // Ticks alone do not alter the plan in the preview. Going back therefore loads again with the
    // current m_ticked, and the old plan stays in view until the new one arrives.
    connect(m_back, &QPushButton::clicked, this, [this] {
        showStep(Step::preview);
        load();
    });
    // The rows are changed one by one and m_ticked is not written here; each row whose state
    // really changes reaches the itemChanged handler below, which keeps the set.
    connect(m_tickAll, &QPushButton::clicked, this, [this] {
        for (int r = 0; r < m_suggestions->rowCount(); ++r)
            m_suggestions->item(r)->setCheckState(Qt::Checked);
    });
    connect(m_untickAll, &QPushButton::clicked, this, [this] {
        for (int r = 0; r < m_suggestions->rowCount(); ++r)
            m_suggestions->item(r)->setCheckState(Qt::Unchecked);
    });
    // Keeps m_ticked in step with the boxes. Only first-column items at the top level carry a key
    // under Qt::UserRole: the member names have a parent, and the count items have no key, so both
    // are passed over.
    connect(m_suggestions, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        const QString key = item->data(Qt::UserRole).toString();
        if (item->parent() || key.isEmpty())
            return;
        if (item->checkState() == Qt::Checked)
            m_ticked.insert(key);
        else
            m_ticked.remove(key);
        redraw();
    });
    design::bind(this, m_marks, [this](const NumberMarks &) { redraw(); });
    design::bind(this, m_dates, [this](const AtelioDateFormat &) { redraw(); });
    // Loading starts last because it calls redraw() straight away, which touches widgets from all
    // of the pages built above.
    load();
}

PayeeTidyDialog::~PayeeTidyDialog() = default;

QString PayeeTidyDialog::errorText() const
{
    return m_error->text();
}

QString PayeeTidyDialog::noticeText() const
{
    return m_notice->text();
}

// The buttons that start or lead to a run take their enabled state from this flag in redraw(), so
// setting it and redrawing must go together. The run methods also count on this call to show
// whatever else they changed.
void PayeeTidyDialog::setBusy(bool busy)
{
    m_busy = busy;
    redraw();
}

void PayeeTidyDialog::setError(const std::optional<QString> &text)
{
    m_error->setMessage(text);
}

void PayeeTidyDialog::showStep(Step step)
{
    m_step = step;
    redraw();
}

// Brings the widgets in line with the state and changes none of that state, so it may be called at
// any time and as often as needed. It does not refill the two trees; load() does that.
void PayeeTidyDialog::redraw()
{
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_marks.value();
    // The notice takes no room while it has no text.
    m_notice->setVisible(!m_notice->text().isEmpty());
    // Before the first successful load there is no plan to read, so nothing below this point may
    // run. A failed first load ends here too, with the error line above the blank page.
    if (!m_loaded) {
        m_content->setCurrentIndex(nothingYet);
        return;
    }
    const PayeeTidyPlan &plan = m_loaded->plan;
    switch (m_step) {
    case Step::preview:
        m_content->setCurrentIndex(previewPage);
        break;
    case Step::suggestions:
        m_content->setCurrentIndex(suggestionsPage);
        break;
    case Step::done:
        m_content->setCurrentIndex(donePage);
        break;
    }
    m_summary->setText(texts.payeesTidySummary(
        grouped(plan.stats.payeesBefore, marks), grouped(plan.stats.payeesAfter, marks)));
    m_lastCard->setVisible(m_loaded->last.has_value());
    // The date is taken after the change to local time, as the day can differ: 23:30 UTC is
    // already the next day at UTC+2.
    if (const auto &last = m_loaded->last)
        m_lastLine->setText(texts.payeesTidyLast(m_dates.value().shortText(last->at.toLocalTime().date()),
            grouped(last->payeesBefore, marks), grouped(last->payeesAfter, marks)));
    m_undo->setEnabled(!m_busy);
    const qint64 suggested = m_loaded->suggestions.size();
    m_review->setVisible(suggested > 0);
    m_review->setText(texts.payeesTidyReview(suggested));
    m_review->setEnabled(!m_busy);
    // Equal counts alone do not mean there is nothing to do: with 40 payees before and 40 after, a
    // single entry in the plan's changes still enables Apply.
    const bool changesNothing = plan.stats.payeesBefore == plan.stats.payeesAfter && plan.changes.isEmpty();
    m_apply->setEnabled(!m_busy && !changesNothing);
    // The label tells the user that going back will take ticked suggestions along; with no ticks
    // it is a plain way back.
    m_back->setText(
        m_ticked.isEmpty() ? texts.payeesTidyBack() : texts.payeesTidyBackTicked(m_ticked.size()));
    m_back->setEnabled(!m_busy);
    if (m_outcome) {
        m_done->setText(texts.payeesTidyDone(
            grouped(m_outcome->payeesBefore, marks), grouped(m_outcome->payeesAfter, marks)));
        m_doneBody->setText(texts.payeesTidyDoneBody(grouped(m_outcome->transactionsUpdated, marks)));
    }
}

// Builds the suggestion rows from m_loaded, which must be set before the call.
void PayeeTidyDialog::fillSuggestions()
{
    const AppLocalizations &texts = l10n(this);
    const NumberMarks marks = m_marks.value();
    const QSignalBlocker quiet(m_suggestions);
    m_suggestions->clear();
    m_suggestions->setColumnCount(2);
    for (const PayeeSuggestion &s : m_loaded->suggestions) {
        auto *row = new QStandardItem(s.suggestedName);
        // The itemChanged handler reads this key to know which suggestion a box stands for.
        row->setData(s.key, Qt::UserRole);
        row->setData(QStringLiteral("suggestion-") + s.key, kTidyKeyRole);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // The ticks come from m_ticked, so they outlast a rebuild of the rows as long as the
        // suggestion keeps its key.
        row->setCheckState(m_ticked.contains(s.key) ? Qt::Checked : Qt::Unchecked);
        row->setToolTip(texts.payeesTidySuggestionLine(s.names.size(), grouped(s.transactionCount, marks)));
        auto *line = new QStandardItem(
            texts.payeesTidySuggestionLine(s.names.size(), grouped(s.transactionCount, marks)));
        line->setFlags(Qt::ItemIsEnabled);
        addNames(row, s.names, texts);
        m_suggestions->appendRow({row, line});
    }
    m_suggestionsView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_suggestionsView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_suggestionsView->header()->setStretchLastSection(false);
}

// Fetches the plan, the names and the suggestions for the current ticks and shows them. It catches
// its own failures and turns them into the error line, so a caller that awaits it sees no
// exception from the job. On failure m_loaded keeps its former value and the earlier preview stays
// usable.
QCoro::Task<void> PayeeTidyDialog::load()
{
    // The dialog can be destroyed while the job is awaited. After each wait this pointer is tested
    // before any member is touched, in the normal path and in the handler alike.
    auto self = LifeGuard::Ptr<PayeeTidyDialog>(this, m_life.token());
    setError(std::nullopt);
    setBusy(true);
    try {
        // The ticks go in as a copy, so a box changed while the job runs does not alter what the
        // job works from; it counts from the next load on.
        const auto loading
            = Job<PayeeTidyLoad>::start([this, ticked = m_ticked](JobControl &) { return m_runs.load(ticked); });
        // Failures are not left to the progress line, since the handler below puts them into the
        // dialog's own error line.
        m_progress->follow(loading, {.reportFailure = false});
        PayeeTidyLoad got = co_await valueOf(loading);
        if (!self)
            co_return;
        // Refilling would fold up opened rows and lose the scroll position, so the rows are left
        // alone when the suggestions are equal. The comparison has to come before m_loaded is
        // overwritten. The first load has nothing to compare with and fills them.
        const bool sameSuggestions = m_loaded && m_loaded->suggestions == got.suggestions;
        m_loaded = std::move(got);
        if (!sameSuggestions)
            fillSuggestions();
        m_preview->setPlan(m_loaded->plan, m_loaded->names, kGroupLimit, m_marks.value());
    } catch (...) {
        if (!self)
            co_return;
        setError(l10n(this).payeesTidyLoadFailed(design::failureSentence(this, std::current_exception())));
    }
    // Reached after success and failure alike; the redraw it brings is what puts a newly loaded
    // plan in view.
    setBusy(false);
}

// Carries out the plan that is on show. After success the dialog moves to the outcome page; after
// a failure it stays on the preview with Apply enabled again.
QCoro::Task<void> PayeeTidyDialog::apply()
{
    if (!m_loaded)
        co_return;
    auto self = LifeGuard::Ptr<PayeeTidyDialog>(this, m_life.token());
    setBusy(true);
    try {
        // The job gets its own copy of the plan, so replacing m_loaded could not change it
        // halfway.
        const auto applying = Job<PayeeTidyOutcome>::start(
            [this, plan = m_loaded->plan](JobControl &) { return m_runs.apply(plan); });
        m_progress->follow(applying, {.reportFailure = false});
        const PayeeTidyOutcome outcome = co_await valueOf(applying);
        if (!self)
            co_return;
        m_outcome = outcome;
        // The step is set directly, without showStep(), because setBusy(false) below redraws once
        // for the step, the outcome and the buttons together.
        m_step = Step::done;
    } catch (...) {
        if (!self)
            co_return;
        setError(l10n(this).payeesTidyApplyFailed(design::failureSentence(this, std::current_exception())));
    }
    setBusy(false);
}

// Takes back the last run, then loads afresh so that the preview matches the restored payees.
// Failures are sorted by kind at the end to choose a fitting sentence.
QCoro::Task<void> PayeeTidyDialog::undo()
{
    auto self = LifeGuard::Ptr<PayeeTidyDialog>(this, m_life.token());
    setBusy(true);
    std::exception_ptr error;
    try {
        const auto undoing = Job<int>::start([this](JobControl &) { return m_runs.undoLast(); });
        m_progress->follow(undoing, {.reportFailure = false});
        const int restored = co_await valueOf(undoing);
        if (!self)
            co_return;
        m_ticked.clear();
        {
            const QSignalBlocker quiet(m_suggestions);
            // The boxes have to be cleared by hand: load() leaves the rows as they are when the
            // suggestions come back equal, and old ticks would then stand beside an empty
            // m_ticked.
            for (int r = 0; r < m_suggestions->rowCount(); ++r)
                m_suggestions->item(r)->setCheckState(Qt::Unchecked);
        }
        // The text is set before load(), whose redraws make the notice visible. load() clears the
        // error line but not this one, so the message stays.
        m_notice->setText(l10n(this).payeesTidyUndone(restored));
        // load() ends the busy state itself, and a failure in it is reported as a failed load, not
        // as a failed undo. Hence the return straight after it.
        auto reloading = load();
        co_await reloading;
        co_return;
    } catch (...) {
        // Only kept here; whether the dialog still exists must be checked before a text is looked
        // up or a widget touched.
        error = std::current_exception();
    }
    if (!self)
        co_return;
    const AppLocalizations &texts = l10n(this);
    QString failed;
    // Throwing the kept exception again lets the handlers tell a known undo problem, which has its
    // own sentence, from anything else, which gets the general one.
    try {
        std::rethrow_exception(error);
    } catch (const PayeeTidyUndoError &e) {
        switch (e.problem()) {
        case PayeeTidyUndoProblem::payeeDeleted:
            failed = texts.payeesTidyUndoPayeeDeleted();
            break;
        case PayeeTidyUndoProblem::nothingToUndo:
            failed = texts.payeesTidyNothingToUndo();
            break;
        case PayeeTidyUndoProblem::journalUnreadable:
            failed = texts.payeesTidyJournalUnreadable();
            break;
        }
    } catch (...) {
        failed = texts.payeesTidyUndoFailed(design::failureSentence(this, error));
    }
    setError(failed);
    // The successful path has returned by now, so this is where a failed undo enables the buttons
    // again.
    setBusy(false);
}

} // namespace tl::ui
