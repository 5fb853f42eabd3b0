/*
 * Shows the trips of a chosen period as one card per classification, with a deduction on the
 * business card, and exports the business trips as a CSV file. The two free functions hold the
 * arithmetic, and ReportsTab holds the widgets and the last lists read. Bound cells and the combo
 * boxes lead to refresh(), which redraws from those members and does nothing until the trips have
 * been read. The cards and the export both take their trips from tripsInPeriod(), which filters by
 * the dates from range(), so they cover the same days.
 */
#include "tl_ui_mileage/mileage_page.h"

#include "mileage_widgets.h"

#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/period_names.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_mileage/mileage_format.h"
#include "tl_mileage/rate_resolver.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/view_preferences.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

using mileage::RateResolver;
using mileage::TripClassification;
using namespace mileage_widgets;

// Count and distance cover every trip passed in, while the deduction covers just the trips that a
// rate matches. Without a jurisdiction, or without trips, the function returns before any rate is
// looked up, so no trip is counted as unmatched.
ClassificationSummary summarizeClassification(const QList<mileage::Trip> &trips,
    const QList<mileage::MileageRate> &rates, const std::optional<QString> &jurisdiction, int places)
{
    ClassificationSummary summary;
    summary.count = int(trips.size());
    for (const mileage::Trip &trip : trips)
        summary.meters += trip.distanceMeters;
    if (!jurisdiction || trips.isEmpty())
        return summary;
    Decimal total;
    bool any = false;
    for (const mileage::Trip &trip : trips) {
        const std::optional<mileage::MileageRate> rate
            = RateResolver::resolve(rates, trip.startTime, *jurisdiction);
        if (!rate) {
            ++summary.unmatched;
            continue;
        }
        // Each amount is rounded before it is added, as buildTaxPackGrid() does, so the card
        // agrees with the sum of the exported rows. With rounding to the nearest cent, two trips
        // of 1.004 give 1.00 + 1.00 = 2.00, whereas rounding their sum of 2.008 would give 2.01.
        total += RateResolver::deduction(trip, *rate).rounded(places);
        any = true;
    }
    // The deduction stays unset when no trip found a rate, which differs from a matched deduction
    // that comes to zero.
    if (any)
        summary.deduction = total;
    return summary;
}

// Makes one row per business trip and ignores the other classifications. It does no filtering by
// date, so the caller must pass just the trips of the wanted period.
reports::ReportGrid buildTaxPackGrid(const QString &jurisdiction, const QList<mileage::MileageRate> &rates,
    const MoneyStyle &style, const QList<mileage::Trip> &trips, const QHash<QString, QString> &vehicleNames,
    const MileageTexts &texts)
{
    QList<mileage::Trip> business;
    for (const mileage::Trip &trip : trips) {
        if (trip.classification == TripClassification::business)
            business.push_back(trip);
    }
    // The stable sort keeps trips with the same start time in the order they came in, so equal
    // input gives an equal file.
    std::stable_sort(business.begin(), business.end(),
        [](const mileage::Trip &a, const mileage::Trip &b) { return a.startTime < b.startTime; });
    reports::ReportGrid grid;
    grid.columns = {texts.mileageColumnDate(), texts.mileageColumnVehicle(), texts.mileageColumnPurpose(),
        texts.mileageColumnDistance(), texts.mileageColumnDeduction()};
    grid.numeric = {false, false, false, true, true};
    Decimal total;
    for (const mileage::Trip &trip : business) {
        // The local day is used here as in range() and tripsInPeriod(), so a row's date is the one
        // it was filtered by. At two hours ahead of UTC, a start at 23:30 UTC on 31 March counts
        // as 1 April.
        const QDate day = trip.startTime.toLocalTime().date();
        // Month and day are padded to two digits whatever the locale: 5 March 2024 becomes
        // "2024-03-05".
        const QString date = QStringLiteral("%1-%2-%3")
                                 .arg(day.year())
                                 .arg(day.month(), 2, 10, QLatin1Char('0'))
                                 .arg(day.day(), 2, 10, QLatin1Char('0'));
        // A trip without a vehicle, or with one missing from the hash, gets an empty cell.
        const QString vehicle = trip.vehicleUid ? vehicleNames.value(*trip.vehicleUid) : QString();
        const QString distance
            = mileage::plainNumberText(mileage::metersToMiles(trip.distanceMeters), style.marks)
            + QStringLiteral(" mi");
        // This text stands in the deduction cell unless a rate resolves below. Such a trip keeps
        // its row but adds nothing to the total.
        QString deduction = texts.mileageNoMatchingRate();
        if (const std::optional<mileage::MileageRate> rate
            = RateResolver::resolve(rates, trip.startTime, jurisdiction)) {
            const Decimal amount = RateResolver::deduction(trip, *rate).rounded(style.decimalPlaces);
            total += amount;
            deduction = style.format(amount);
        }
        grid.rows.push_back({date, vehicle, trip.purpose, distance, deduction});
    }
    // Four empty cells put the total under the fifth column, the deduction. The line is present
    // even when there are no business trips, so it must change along with the columns.
    grid.totals
        = QStringList {QString(), QString(), QString(), QString(), texts.mileageTotal(style.format(total))};
    return grid;
}

namespace {

// A file name made of the jurisdiction as typed: anything but letters,
// digits, "-" and "_" becomes "_", so the name names no other folder.
QString safeNamePart(const QString &text)
{
    QString out;
    // The test runs per QChar, so "US/CA 2" becomes "US_CA_2". Accented letters stay, and a
    // character stored as a surrogate pair turns into two underscores. Different inputs can give
    // the same name.
    for (const QChar c : text)
        out += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c
                                                                                        : QLatin1Char('_');
    return out;
}

} // namespace

// Builds all widgets before connecting signals and binding cells, because those callbacks reach
// refresh(), which uses the labels, combo boxes and stack without null checks.
ReportsTab::ReportsTab(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("mileage-reports"));
    const AppLocalizations &table = l10n(this);
    const MileageTexts texts(table);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget(scroll);
    scroll->setWidget(m_body);
    // The order of adding fixes the page numbers: 0 is the report and 1 the empty state. refresh()
    // and showsEmptyState() rely on them.
    m_stack->addWidget(scroll);
    m_stack->addWidget(new MileageEmptyState(design::IconName::summary, texts.mileageReportsEmptyTitle(),
        texts.mileageReportsEmptyBody(), m_stack));
    outer->addWidget(m_stack);

    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *periodRow = new QHBoxLayout();
    auto *periodLabel = new QLabel(texts.mileagePeriod(), m_body);
    m_period = new QComboBox(m_body);
    m_period->setObjectName(QStringLiteral("mileage-period"));
    m_period->setAccessibleName(texts.mileagePeriod());
    periodLabel->setBuddy(m_period);
    // Each item carries the code of its period type as data, so range() reads the choice back
    // without depending on the translated label or the position.
    for (PeriodType type : design::periodChoices())
        m_period->addItem(design::periodLabel(table, type), code(type));
    m_period->setCurrentIndex(m_period->findData(code(PeriodType::currentMonth)));
    periodRow->addWidget(periodLabel);
    periodRow->addWidget(m_period);
    periodRow->addStretch(1);
    column->addLayout(periodRow);

    m_rateRow = new QWidget(m_body);
    auto *rateLine = new QHBoxLayout(m_rateRow);
    rateLine->setContentsMargins(0, 0, 0, 0);
    auto *rateLabel = new QLabel(texts.mileageRateFor(), m_rateRow);
    m_jurisdiction = new QComboBox(m_rateRow);
    m_jurisdiction->setObjectName(QStringLiteral("mileage-rate-for"));
    m_jurisdiction->setAccessibleName(texts.mileageRateFor());
    rateLabel->setBuddy(m_jurisdiction);
    m_taxPack = new QPushButton(texts.mileageTaxPack(), m_rateRow);
    m_taxPack->setObjectName(QStringLiteral("mileage-tax-pack"));
    m_taxPack->setProperty("buttonStyle", QStringLiteral("outlined"));
    m_taxPack->setIcon(
        design::icon(design::IconName::document, QColor::fromRgba(design::schemeOf(this).primary)));
    rateLine->addWidget(rateLabel);
    rateLine->addWidget(m_jurisdiction);
    rateLine->addWidget(m_taxPack);
    rateLine->addStretch(1);
    column->addWidget(m_rateRow);
    m_noRate = design::mutedNote(texts.mileageNoRateNote(), m_body);
    // Neither shows before the rates are read: a tax pack needs a rate to work with.
    m_rateRow->hide();
    m_noRate->hide();
    m_noRate->setObjectName(QStringLiteral("mileage-no-rate"));
    column->addWidget(m_noRate);

    // Card positions must match the order array in refresh(). Index 1 is the business card, the
    // only one given deduction and unmatched labels, and cardTexts() uses the same index.
    for (int i = 0; i < 3; ++i) {
        auto *card = new QWidget(m_body);
        card->setProperty("card", true);
        card->setAttribute(Qt::WA_StyledBackground);
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(16, 16, 16, 16);
        cardColumn->setSpacing(4);
        auto *title = new QLabel(card);
        title->setProperty("textStyle", QStringLiteral("titleMedium"));
        auto *count = new QLabel(card);
        cardColumn->addWidget(title);
        cardColumn->addWidget(count);
        m_cardTitles.push_back(title);
        m_cardCounts.push_back(count);
        if (i == 1) {
            m_deduction = new QLabel(card);
            m_deduction->setObjectName(QStringLiteral("mileage-deduction"));
            QFont bold = m_deduction->font();
            bold.setBold(true);
            m_deduction->setFont(bold);
            m_unmatched = design::mutedNote({}, card);
            cardColumn->addWidget(m_deduction);
            cardColumn->addWidget(m_unmatched);
        }
        column->addWidget(card);
    }
    column->addStretch(1);

    connect(m_period, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    // activated fires when the user picks an item and not when code sets the index, so refilling
    // the box in refresh() cannot overwrite m_chosen.
    connect(m_jurisdiction, &QComboBox::activated, this, [this](int index) {
        m_chosen = m_jurisdiction->itemText(index);
        refresh();
    });
    connect(m_taxPack, &QPushButton::clicked, this, [this] { design::run(this, exportTaxPack()); });

    MileageCells &cells = m_options.mileage;
    design::bind(
        m_stack, cells.reportableTrips(),
        [this](const QList<mileage::Trip> &trips) {
            m_trips = trips;
            refresh();
        },
        [this](
            const QString &sentence) { return MileageTexts(l10n(this)).mileageTripsLoadFailed(sentence); });
    // Rates and vehicles that fail count as the last list read.
    auto *quiet = new QWidget(this);
    // The widget is in no layout, and its zero size keeps it from covering part of the tab.
    quiet->setFixedSize(0, 0);
    design::bind(quiet, cells.mileageRates(), [this](const QList<mileage::MileageRate> &rates) {
        m_rates = rates;
        // Tells an empty list that has been read from one still awaited. refresh() shows the note
        // about missing rates just in the first case.
        m_ratesRead = true;
        refresh();
    });
    design::bind(quiet, cells.allVehiclesIncludingDeleted(), [this](const QList<mileage::Vehicle> &vehicles) {
        m_vehicles = vehicles;
        refresh();
    });
    // These two callbacks ignore their argument because refresh() and range() read the current
    // value from the cell themselves.
    design::bind(this, m_options.mileage.baseMoneyStyle(), [this](const MoneyStyle &) { refresh(); });
    design::bind(this, m_options.mileage.fiscalYearStart(), [this](const FiscalYearStart &) { refresh(); });
}

bool ReportsTab::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

// Turns the selected period into dates, or gives nothing while the trips are unread. If the fiscal
// year start has no data yet, the defaults of ResolveOptions stay in force.
std::optional<DateRange> ReportsTab::range() const
{
    if (!m_trips)
        return std::nullopt;
    ResolveOptions options;
    const AsyncValue<FiscalYearStart> fiscal = m_options.mileage.fiscalYearStart().value();
    if (const FiscalYearStart *start = fiscal.dataOrNull()) {
        options.fiscalMonth = start->month();
        options.fiscalDay = start->day();
    }
    // One pass finds the earliest and latest local day over all trips, not just those in the
    // period, so the list needs no particular order. An empty list leaves both dates unset.
    for (const mileage::Trip &trip : *m_trips) {
        const QDate day = trip.startTime.toLocalTime().date();
        if (!options.firstTxDate || day < *options.firstTxDate)
            options.firstTxDate = day;
        if (!options.lastTxDate || day > *options.lastTxDate)
            options.lastTxDate = day;
    }
    // A code that maps to no period type falls back to the current month.
    const Period period {.type
        = fromCodeOrNull<PeriodType>(m_period->currentData().toInt()).value_or(PeriodType::currentMonth)};
    return period.resolve(m_options.clock.now().toLocalTime().date(), options);
}

QList<mileage::Trip> ReportsTab::tripsInPeriod() const
{
    QList<mileage::Trip> out;
    const std::optional<DateRange> days = range();
    if (!m_trips || !days)
        return out;
    for (const mileage::Trip &trip : *m_trips) {
        if (days->contains(trip.startTime.toLocalTime().date()))
            out.push_back(trip);
    }
    return out;
}

// Redraws the whole tab from the stored lists, so callbacks may arrive in any order. An empty trip
// list switches to the empty page and leaves the report widgets as they were.
void ReportsTab::refresh()
{
    if (!m_trips)
        return;
    if (m_trips->isEmpty()) {
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(0);
    const MileageTexts texts(l10n(this));
    const QStringList jurisdictions = rateJurisdictions(m_rates);
    // The first jurisdiction is a default for when nothing is chosen yet; a choice already made
    // survives later changes to the rates.
    if (!m_chosen && !jurisdictions.isEmpty())
        m_chosen = jurisdictions.front();
    {
        // Clearing and refilling the box changes its index, and the blocker holds back its signals
        // until the end of this scope.
        const QSignalBlocker still(m_jurisdiction);
        m_jurisdiction->clear();
        m_jurisdiction->addItems(jurisdictions);
        m_jurisdiction->setCurrentIndex(m_chosen ? int(jurisdictions.indexOf(*m_chosen)) : -1);
    }
    m_rateRow->setVisible(m_ratesRead && !m_rates.isEmpty());
    m_noRate->setVisible(m_ratesRead && m_rates.isEmpty());

    const MoneyStyle style = m_options.mileage.baseMoneyStyle().value();
    // A pack written before the base currency's style is read would hold no amounts.
    m_taxPack->setEnabled(!style.pending);
    const QList<mileage::Trip> inPeriod = tripsInPeriod();
    const TripClassification order[]
        = {TripClassification::unclassified, TripClassification::business, TripClassification::personal};
    for (int i = 0; i < 3; ++i) {
        QList<mileage::Trip> mine;
        for (const mileage::Trip &trip : inPeriod) {
            if (trip.classification == order[i])
                mine.push_back(trip);
        }
        const bool business = order[i] == TripClassification::business;
        // Unclassified and personal trips get an empty rate list, since only count and distance
        // are read from their summaries.
        const ClassificationSummary summary = summarizeClassification(
            mine, business ? m_rates : QList<mileage::MileageRate> {}, m_chosen, style.decimalPlaces);
        m_cardTitles[i]->setText(classificationName(texts, order[i]));
        m_cardCounts[i]->setText(
            texts.mileageCountLine(summary.count, mileage::formatMiles(summary.meters, style.marks)));
        if (business) {
            // A missing deduction passes an empty text, while a deduction of zero is still
            // formatted and passed on.
            design::showOrHide(m_deduction,
                summary.deduction ? texts.mileageDeduction(style.format(*summary.deduction)) : QString());
            design::showOrHide(m_unmatched,
                summary.unmatched > 0 && m_chosen ? texts.mileageUnmatchedNote(summary.unmatched, *m_chosen)
                                                  : QString());
        }
    }
}

QList<QStringList> ReportsTab::cardTexts() const
{
    QList<QStringList> out;
    for (int i = 0; i < 3; ++i) {
        QStringList lines {m_cardTitles[i]->text(), m_cardCounts[i]->text()};
        if (i == 1) {
            // isHidden() reports whether the label itself was hidden, so the result holds even
            // when the tab is not on screen; isVisible() would depend on the parents too.
            if (!m_deduction->isHidden())
                lines.push_back(m_deduction->text());
            if (!m_unmatched->isHidden())
                lines.push_back(m_unmatched->text());
        }
        out.push_back(lines);
    }
    return out;
}

// Writes the pack for the chosen jurisdiction and period. The grid is built in full before the
// wait, so lists that change while the user picks a file do not alter what is saved.
QCoro::Task<void> ReportsTab::exportTaxPack()
{
    if (!m_chosen)
        co_return;
    // The tab can be destroyed while the coroutine waits for the file choice, so after the
    // co_await the code goes through this guard and not through this.
    const auto self = m_life.guard(this);
    const MileageTexts texts(l10n(this));
    const QString jurisdiction = *m_chosen;
    try {
        const MoneyStyle style = m_options.mileage.baseMoneyStyle().value();
        if (style.pending)
            co_return;
        const reports::ReportGrid grid = buildTaxPackGrid(
            jurisdiction, m_rates, style, tripsInPeriod(), vehicleNames(m_vehicles, texts), texts);
        // A chooser given in the options takes the place of the system dialog.
        reports::SaveFileChooser chooser
            = m_options.saveChooser ? m_options.saveChooser : reports::systemSaveFileChooser(this);
        auto saving = reports::saveTextFile(reports::gridToCsv(grid), QStringLiteral("csv"),
            QStringLiteral("mileage-tax-pack-") + safeNamePart(jurisdiction) + QStringLiteral(".csv"),
            chooser);
        // An exception from saving is rethrown here and lands in the catch block below. Without a
        // path, no notice is shown.
        const std::optional<QString> path = co_await std::move(saving);
        design::SnackBarHost *snacks = self ? design::snackBarsOf(self.get()) : nullptr;
        if (path && snacks)
            snacks->show(design::SnackBar::notice(reports::describeSaveResult(l10n(self.get()), *path)));
    } catch (...) {
        // If the tab has gone, there is no widget left to show the failure on, and the exception
        // ends here.
        if (self)
            design::showFailure(self.get(),
                MileageTexts(l10n(self.get()))
                    .mileageExportFailed(design::failureSentence(self.get(), std::current_exception())));
    }
}

} // namespace tl::ui
