#pragma once

#include "tl_report_builder/report_builder.h"

#include "tl_core/money/money.h"
#include "tl_l10n/texts/reports.h"

#include <algorithm>

namespace tl::reports::detail {

// What every kind's layout reads: the view, the style and the one converter
// of the call.
struct Build {
    const ReportStyle &style;
    const ReportsTexts &texts;
    const FilteredReportView &view;
    BaseConverter converter;
    std::optional<TransferSides> sides;
    // The kind's totals by name kept between builds; none: this build's own.
    const KeptTotals *kept = nullptr;
    std::optional<KeptTotals> own {};

    [[nodiscard]] const TransferSides *transfers() const { return sides ? &*sides : nullptr; }
    [[nodiscard]] QString base(const Decimal &amount) const { return style.baseStyle.format(amount); }
    [[nodiscard]] MoneyStyle currencyStyle(std::optional<std::int64_t> id) const
    {
        return styleOfCurrency(style.currencyStyles, id, style.fallbackStyle);
    }
    [[nodiscard]] MoneyStyle accountStyle(std::int64_t id) const
    {
        return style.accountStyles.value(id, style.fallbackStyle);
    }
    [[nodiscard]] QString shortDate(QDate day) const
    {
        return style.shortDate ? style.shortDate(day) : isoDay(day);
    }
    [[nodiscard]] static QString isoDay(QDate day)
    {
        return QStringLiteral("%1-%2-%3")
            .arg(day.year())
            .arg(day.month(), 2, 10, QLatin1Char('0'))
            .arg(day.day(), 2, 10, QLatin1Char('0'));
    }
    [[nodiscard]] bool hideZero() const { return view.criteria->hideZeroRows; }
    [[nodiscard]] QStringList codesOf(const QSet<std::int64_t> &ids) const
    {
        // Sets keep no order: by id, so a report lists its codes the same way each time.
        QList<std::int64_t> sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        QStringList codes;
        for (const std::int64_t id : sorted)
            if (const auto it = style.currencyCodes.constFind(id); it != style.currencyCodes.cend())
                codes.push_back(*it);
        return codes;
    }
    [[nodiscard]] QStringList fallbackCodes() const
    {
        return codesOf(kept ? converter.convertedWithoutRate() + kept->convertedWithoutRate()
                            : converter.convertedWithoutRate());
    }
    // The view's totals by name for the kind, kept between builds or made now.
    [[nodiscard]] const KeptTotals &totals(ReportKind kind);
};

inline QString fixed(const Decimal &value, int places, const MoneyStyle &style)
{
    return withDecimalMark(value.toFixed(places), style.marks);
}

inline std::vector<bool> numericAfterFirst(int columns, int leading = 1)
{
    std::vector<bool> flags(std::size_t(columns), true);
    for (int i = 0; i < leading && i < columns; ++i)
        flags[std::size_t(i)] = false;
    return flags;
}

inline BarChart barChart(const Build &b, QStringList labels, const std::vector<double> &values, int height)
{
    return {std::move(labels), values, b.style.income, b.style.expense, height};
}

// The totals by name of a kind laid out from them (`totalsKey`) over the
// view, with the converter and the view's transfer sides given.
[[nodiscard]] KeptTotals totalsOf(
    ReportKind kind, const FilteredReportView &view, BaseConverter &converter, const TransferSides *sides);

// The nine kinds that report per category, payee, budget and investment.
ReportData categoryReport(Build &b, ReportKind kind);
ReportData byMonthReport(Build &b, ReportKind kind);
ReportData payeeReport(Build &b);
ReportData budgetReportData(Build &b, ReportKind kind, const std::vector<CategoryBudget> &budgets);
ReportData performanceReportData(Build &b, const PerformanceReport &report);

} // namespace tl::reports::detail
