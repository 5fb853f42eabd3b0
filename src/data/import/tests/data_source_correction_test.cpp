// The data source correction: the older product's quote source names become
// provider ids, once, after a backup.

#include "tl_data_import/data_source_correction.h"

#include "store_test_support.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_access.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

class DataSources : public StoreFixture {
protected:
    void SetUp() override { m_db = openNewFromTemplate(u"sources.tldb"_s); }

    std::int64_t security(const QString &symbol, const QString &provider)
    {
        db::InvestmentsCompanion c;
        c.symbol = symbol;
        c.quoteProvider = provider;
        return db::InvestmentStore(*m_db).addInvestment(c);
    }
    // Reads the table directly, so a security in the trash is found too; an unknown id gives an
    // empty string.
    QString providerOf(std::int64_t id)
    {
        db::Statement st = db::detail::prepare(*m_db, u"SELECT quote_provider FROM investments WHERE id = ?"_s, {id});
        return st.step() ? st.columnText(0) : QString();
    }
    // Builds a new correction for each call, so a later run knows of an earlier one only through
    // the document. The callback stands for the backup: it counts the calls in m_backups and
    // answers backupMade.
    DataSourceCorrectionResult run(bool backupMade = true)
    {
        DataSourceCorrection correction(*m_db, [this, backupMade] {
            ++m_backups;
            return backupMade;
        });
        const DataSourceCorrectionResult result = correction.run();
        // Copied out here because the correction object ends with this call.
        m_failure = correction.failure();
        return result;
    }
    std::optional<QString> marker() { return m_db->getSetting(u"data_source_correction_v1"_s); }

    std::unique_ptr<db::AppDatabase> m_db;
    int m_backups = 0;
    std::optional<QString> m_failure;
};

TEST_F(DataSources, ProviderIdsAlreadyRightAreOnlyMarked)
{
    EXPECT_EQ(run(), DataSourceCorrectionResult::nothingToDo);
    EXPECT_FALSE(marker().has_value()); // no securities: looked at again next time
    security(u"A"_s, u"yahoo"_s);
    security(u"B"_s, u"alphavantage"_s);
    // With securities present and their ids already right, the run asks for no backup and writes
    // no report, but sets the marker.
    EXPECT_EQ(run(), DataSourceCorrectionResult::nothingToDo);
    EXPECT_EQ(marker(), u"done"_s);
    EXPECT_EQ(m_backups, 0);
    EXPECT_FALSE(m_db->getSetting(u"data_source_correction_report_v1"_s).has_value());
}

TEST_F(DataSources, SourceNamesBecomeProviderIdsTheTrashIncluded)
{
    // Outer spaces and letter case do not hinder the match: " Yahoo Finance " becomes yahoo and
    // "FinnHub" becomes finnhub.
    const std::int64_t yahoo = security(u"A"_s, u" Yahoo Finance "_s);
    const std::int64_t finn = security(u"B"_s, u"FinnHub"_s);
    const std::int64_t kept = security(u"C"_s, u"finnhub"_s);
    const std::int64_t trashed = security(u"D"_s, u"Alpha Vantage"_s);
    db::InvestmentStore(*m_db).deleteInvestment(trashed);

    // A refused backup leaves the name and the marker as they were, so the next run can still
    // correct them.
    EXPECT_EQ(run(false), DataSourceCorrectionResult::noBackup);
    EXPECT_EQ(providerOf(yahoo), u" Yahoo Finance "_s);
    EXPECT_FALSE(marker().has_value());

    EXPECT_EQ(run(), DataSourceCorrectionResult::corrected);
    EXPECT_EQ(providerOf(yahoo), u"yahoo"_s);
    EXPECT_EQ(providerOf(finn), u"finnhub"_s);
    EXPECT_EQ(providerOf(kept), u"finnhub"_s);
    EXPECT_EQ(providerOf(trashed), u"alphavantage"_s);
    EXPECT_EQ(marker(), u"done"_s);
    const QString text = m_db->getSetting(u"data_source_correction_report_v1"_s).value_or(QString());
    EXPECT_TRUE(text.startsWith(u"{\"v\":1,\"at\":\""_s)) << text.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(text.toUtf8()).object();
    // kept is missing because it was right already, and trashed because trash ids go in a list of
    // their own.
    EXPECT_EQ(report.value(u"corrected"_s).toArray(), (QJsonArray {double(yahoo), double(finn)}));
    EXPECT_EQ(report.value(u"inTrash"_s).toInt(), 1);
    EXPECT_EQ(report.value(u"inTrashIds"_s).toArray(), QJsonArray {double(trashed)});

    // Puts an old name back under a set marker: the marker decides, so the name stays.
    db::detail::execute(*m_db, u"UPDATE investments SET quote_provider = 'Yahoo Finance'"_s);
    EXPECT_EQ(run(), DataSourceCorrectionResult::nothingToDo);
    EXPECT_EQ(providerOf(yahoo), u"Yahoo Finance"_s);
}

TEST_F(DataSources, AClosedDocumentIsLeftAlone)
{
    security(u"A"_s, u"Yahoo Finance"_s);
    m_db->markClosed();
    // The closed state is found before a backup is asked for, hence the count of 0.
    EXPECT_EQ(run(), DataSourceCorrectionResult::closed);
    EXPECT_EQ(m_backups, 0);
}

} // namespace
} // namespace tl
