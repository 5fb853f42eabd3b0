#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/legacy_text.h"
#include "tl_models/legacy_import/legacy_xml.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tl {
namespace {

// ---- the plan as JSON, for the golden files ----

class PlanJson {
public:
    PlanJson &put(const char *key, LegacyValue v)
    {
        m_map.insert(QLatin1StringView(key), std::move(v));
        return *this;
    }
    PlanJson &put(const char *key, const QString &v) { return put(key, LegacyValue::text(v)); }
    PlanJson &put(const char *key, std::int64_t v) { return put(key, LegacyValue::integer(v)); }
    PlanJson &put(const char *key, int v) { return put(key, LegacyValue::integer(v)); }
    PlanJson &put(const char *key, bool v) { return put(key, LegacyValue::boolean(v)); }
    PlanJson &put(const char *key, const Decimal &v) { return put(key, v.toString()); }
    PlanJson &put(const char *key, const QDate &v) { return put(key, v.toString(Qt::ISODate)); }
    template<class T> PlanJson &put(const char *key, const std::optional<T> &v)
    {
        return v ? put(key, *v) : put(key, LegacyValue());
    }
    PlanJson &put(const char *key, const QList<std::int64_t> &ids)
    {
        LegacyValue::List out;
        for (const std::int64_t id : ids)
            out.append(LegacyValue::integer(id));
        return put(key, LegacyValue::list(out));
    }
    LegacyValue value() const { return LegacyValue::map(m_map); }

private:
    LegacyMap m_map;
};

template<class T, class F> LegacyValue listOf(const QList<T> &records, F each)
{
    LegacyValue::List out;
    for (const T &r : records)
        out.append(each(r).value());
    return LegacyValue::list(out);
}

PlanJson splitJson(const PlanSplit &s)
{
    return PlanJson()
        .put("categoryId", s.categoryId)
        .put("transferAccountId", s.transferAccountId)
        .put("amount", s.amount)
        .put("comment", s.comment)
        .put("amountExpression", s.amountExpression)
        .put("transferAmountExpression", s.transferAmountExpression);
}

LegacyValue planValue(const ImportPlan &p)
{
    PlanJson plan;
    plan.put("currencies", listOf(p.currencies, [](const PlanCurrency &c) {
        return PlanJson()
            .put("id", c.id)
            .put("code", c.code)
            .put("name", c.name)
            .put("symbol", c.symbol)
            .put("uid", c.uid);
    }));
    plan.put("accountGroups", listOf(p.accountGroups, [](const PlanAccountGroup &g) {
        return PlanJson().put("id", g.id).put("name", g.name).put("sortOrder", g.sortOrder).put("uid", g.uid);
    }));
    plan.put("banks", listOf(p.banks, [](const PlanBank &b) {
        return PlanJson()
            .put("id", b.id)
            .put("name", b.name)
            .put("uid", b.uid)
            .put("address", b.address)
            .put("phone", b.phone)
            .put("webAddress", b.webAddress)
            .put("bankNumber", b.bankNumber)
            .put("comment", b.comment)
            .put("swiftCode", b.swiftCode)
            .put("transferCode", b.transferCode);
    }));
    plan.put("accounts", listOf(p.accounts, [](const PlanAccount &a) {
        return PlanJson()
            .put("id", a.id)
            .put("name", a.name)
            .put("number", a.number)
            .put("currencyId", a.currencyId)
            .put("groupId", a.groupId)
            .put("bankId", a.bankId)
            .put("closed", a.closed)
            .put("hideReconciled", a.hideReconciled)
            .put("initialBalance", a.initialBalance)
            .put("limit", a.limit)
            .put("apr", a.apr)
            .put("comment", a.comment)
            .put("sortOrder", a.sortOrder)
            .put("uid", a.uid);
    }));
    plan.put("payees", listOf(p.payees, [](const PlanPayee &y) {
        return PlanJson()
            .put("id", y.id)
            .put("name", y.name)
            .put("comment", y.comment)
            .put("isActive", y.isActive)
            .put("defaultCategoryId", y.defaultCategoryId)
            .put("uid", y.uid)
            .put("street", y.street)
            .put("city", y.city)
            .put("state", y.state)
            .put("zip", y.zip)
            .put("country", y.country)
            .put("homePhone", y.homePhone)
            .put("workPhone", y.workPhone)
            .put("mobilePhone", y.mobilePhone)
            .put("email", y.email)
            .put("website", y.website);
    }));
    plan.put("categories", listOf(p.categories, [](const PlanCategory &c) {
        return PlanJson()
            .put("id", c.id)
            .put("name", c.name)
            .put("budgetLimit", c.budgetLimit)
            .put("budgetPeriod", c.budgetPeriod)
            .put("uid", c.uid)
            .put("comment", c.comment)
            .put("code", c.code)
            .put("vat", c.vat);
    }));
    plan.put("transactions", listOf(p.transactions, [](const PlanTransaction &t) {
        return PlanJson()
            .put("id", t.id)
            .put("accountId", t.accountId)
            .put("date", t.date)
            .put("type", t.type)
            .put("state", t.state)
            .put("payeeId", t.payeeId)
            .put("categoryId", t.categoryId)
            .put("amount", t.amount)
            .put("number", t.number)
            .put("transferNumber", t.transferNumber)
            .put("comment", t.comment)
            .put("transferAccountId", t.transferAccountId)
            .put("transferAmount", t.transferAmount)
            .put("transferState", t.transferState)
            .put("splits", listOf(t.splits, splitJson))
            .put("tagIds", t.tagIds)
            .put("uid", t.uid);
    }));
    plan.put("bills", listOf(p.bills, [](const PlanBill &b) {
        return PlanJson()
            .put("accountId", b.accountId)
            .put("payeeId", b.payeeId)
            .put("categoryId", b.categoryId)
            .put("amount", b.amount)
            .put("type", b.type)
            .put("frequency", b.frequency)
            .put("nextDate", b.nextDate)
            .put("automatic", b.automatic)
            .put("comment", b.comment)
            .put("leadDays", b.leadDays)
            .put("transferAccountId", b.transferAccountId)
            .put("transferAmount", b.transferAmount)
            .put("remainingPayments", b.remainingPayments)
            .put("sourceExpression", b.sourceExpression)
            .put("amountExpression", b.amountExpression)
            .put("transferAmountExpression", b.transferAmountExpression)
            .put("splits", listOf(b.splits, splitJson))
            .put("tagIds", b.tagIds);
    }));
    plan.put("tags", listOf(p.tags, [](const PlanTag &t) {
        return PlanJson().put("id", t.id).put("name", t.name).put("color", t.color).put("uid", t.uid);
    }));
    plan.put("exchangeRates", listOf(p.exchangeRates, [](const PlanExchangeRate &r) {
        return PlanJson()
            .put("sourceCurrencyId", r.sourceCurrencyId)
            .put("targetCurrencyId", r.targetCurrencyId)
            .put("rate", r.rate)
            .put("date", r.date)
            .put("uid", r.uid);
    }));
    plan.put("investments", listOf(p.investments, [](const PlanInvestment &i) {
        return PlanJson()
            .put("id", i.id)
            .put("name", i.name)
            .put("symbol", i.symbol)
            .put("type", i.type)
            .put("currencyId", i.currencyId)
            .put("comment", i.comment)
            .put("quoteProvider", i.quoteProvider)
            .put("divideBy100", i.divideBy100)
            .put("autoDownload", i.autoDownload)
            .put("uid", i.uid)
            .put("prices", listOf(i.prices, [](const PlanInvestmentPrice &q) {
                return PlanJson()
                    .put("date", q.date)
                    .put("price", q.price)
                    .put("change", q.change)
                    .put("open", q.open)
                    .put("volume", q.volume)
                    .put("pe", q.pe)
                    .put("eps", q.eps)
                    .put("divYield", q.divYield)
                    .put("week52Low", q.week52Low)
                    .put("week52High", q.week52High);
            }));
    }));
    plan.put(
        "investmentTransactions", listOf(p.investmentTransactions, [](const PlanInvestmentTransaction &t) {
            return PlanJson()
                .put("investmentId", t.investmentId)
                .put("accountId", t.accountId)
                .put("date", t.date)
                .put("type", t.type)
                .put("count", t.count)
                .put("price", t.price)
                .put("commission", t.commission)
                .put("dividend", t.dividend);
        }));
    plan.put("budgetLimits", listOf(p.budgetLimits, [](const PlanBudgetLimitEntry &l) {
        return PlanJson().put("categoryId", l.categoryId).put("month", l.month).put("limit", l.limit);
    }));
    plan.put("baseCurrencyId", p.baseCurrencyId);
    plan.put("fiscalYearMonth", p.fiscalYearMonth);
    plan.put("fiscalYearDay", p.fiscalYearDay);
    return plan.value();
}

// One record a line, so that a change to the plan reads as a change to a line.
QString planText(const ImportPlan &plan)
{
    QString out = QStringLiteral("{\n");
    const LegacyValue value = planValue(plan);
    const QList<LegacyMap::Entry> &entries = value.toMap().entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto &[key, field] = entries[i];
        out += QStringLiteral("\"%1\":").arg(key);
        if (field.isList() && !field.toList().isEmpty()) {
            out += QStringLiteral("[\n");
            const LegacyValue::List &records = field.toList();
            for (qsizetype r = 0; r < records.size(); ++r)
                out += legacyJsonText(records[r])
                    + (r + 1 < records.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
            out += QStringLiteral("]");
        } else {
            out += legacyJsonText(field);
        }
        out += i + 1 < entries.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    return out + QStringLiteral("}\n");
}

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/legacy/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// TL_UPDATE_GOLDEN=1 writes the golden files instead of comparing them.
void expectGolden(const QString &name, const QString &actual)
{
    const QByteArray bytes = actual.toUtf8();
    if (qEnvironmentVariableIsSet("TL_UPDATE_GOLDEN")) {
        QFile file(QStringLiteral(TL_TEST_DATA_DIR "/legacy/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return;
    }
    EXPECT_EQ(bytes, fixture(name)) << name.toStdString();
}

TEST(LegacyExportFixtures, JsonExportGivesItsGoldenPlan)
{
    const QString text = decodeLegacyText(fixture(QStringLiteral("export.json")));
    ASSERT_FALSE(text.isEmpty());
    const ImportPlan plan = mapLegacyDocument(readLegacyJson(text), {}, text);
    expectGolden(QStringLiteral("export.json.plan.json"), planText(plan));
    expectGolden(QStringLiteral("export.json.report.json"), plan.report.toJson() + QLatin1Char('\n'));
    expectGolden(QStringLiteral("export.json.payload.json"), plan.rawPayload + QLatin1Char('\n'));
    for (const char *secret : {"hunter2", "s3cret", "jane"})
        EXPECT_FALSE(plan.rawPayload.contains(QLatin1StringView(secret))) << secret;
}

TEST(LegacyExportFixtures, XmlExportGivesItsGoldenPlan)
{
    const QString text = decodeLegacyText(fixture(QStringLiteral("export.xml")));
    ASSERT_FALSE(text.isEmpty());
    const ImportPlan plan = mapLegacyDocument(readLegacyXml(text), {}, text);
    expectGolden(QStringLiteral("export.xml.plan.json"), planText(plan));
    expectGolden(QStringLiteral("export.xml.report.json"), plan.report.toJson() + QLatin1Char('\n'));
    // The XML form is what the import keeps: its keys and order are stored.
    expectGolden(QStringLiteral("export.xml.payload.json"), plan.rawPayload + QLatin1Char('\n'));
    // Read back, the kept form maps to the same plan.
    const std::optional<LegacyDocument> kept = readKeptExport(plan.rawPayload);
    ASSERT_TRUE(kept);
    EXPECT_EQ(planText(mapLegacyDocument(*kept, {}, plan.rawPayload)), planText(plan));
}

} // namespace
} // namespace tl
