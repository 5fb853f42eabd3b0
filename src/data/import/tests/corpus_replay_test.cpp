/*
 * Replays the stored fuzz corpus of the OFX, QIF and CSV readers through the bank feed import
 * service. corpusOf turns each corpus file into the text, format and options the service takes,
 * and the single test previews and then imports it. The cases share one document, so rows added by
 * an earlier file are present for later ones, and row counts are taken afresh before each case.
 */
#include "tl_data_import/bank_feed_import_service.h"

#include "fuzz_inputs.h"
#include "store_test_support.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_store/account_store.h"
#include "tl_store/store_access.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// One statement file of a reader's fuzz corpus, as its harness reads it.
struct CorpusCase {
    QString name = {};
    QString text = {};
    BankFeedFormat format = BankFeedFormat::unknown;
    QChar delimiter = u',';
    CsvColumnMap columns = {};
    QifOptions options = {};
};

QList<CorpusCase> corpusOf(const QString &reader)
{
    QList<CorpusCase> cases;
    const QDir dir(QStringLiteral(TL_FUZZ_CORPUS_DIR "/") + reader);
    // Sorted by name, so the cases meet the shared document in the same order on each run.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        CorpusCase c {.name = reader + u'/' + name};
        if (reader == u"parse_ofx") {
            c.text = QString::fromUtf8(bytes);
            c.format = BankFeedFormat::ofx;
        } else if (reader == u"parse_qif") {
            const fuzz::QifInput input = fuzz::qifInput(bytes);
            c.text = input.text;
            c.options = input.options;
            c.format = BankFeedFormat::qif;
        } else {
            const fuzz::CsvInput input = fuzz::csvInput(bytes);
            c.text = input.text;
            c.delimiter = input.delimiter;
            c.columns = input.columns;
            c.options = input.options;
            c.format = BankFeedFormat::csv;
        }
        cases.append(std::move(c));
    }
    return cases;
}

// One exact sentence, or a prefix because the parser's own detail follows it.
bool isRefusalText(const QString &text)
{
    return text == u"No <OFX> or <OFC> marker found in file" || text.startsWith(u"XML parse failed: ");
}

class CorpusReplay : public StoreFixture {
protected:
    // What a refused file must leave as it was.
    QList<std::int64_t> counts()
    {
        // transactions stays first, since the test reads it as at(0); a query without a value
        // counts as -1.
        QList<std::int64_t> out;
        for (const char *table : {"transactions", "transaction_splits", "payees", "categories",
                 "category_learning_rules", "settings"})
            out.append(
                db::detail::selectInt(*m_db, u"SELECT COUNT(*) FROM "_s + QLatin1String(table)).value_or(-1));
        return out;
    }

    std::unique_ptr<db::AppDatabase> m_db;
};

// Every input the fuzzers kept (seeds and the inputs that once found a
// fault) reads to a result or to the reader's one refusal, and previews
// and imports into a document as the preview said.
TEST_F(CorpusReplay, EveryKeptInputGivesAReportOrARefusal)
{
    m_db = openNewFromTemplate(u"corpus.tldb"_s);
    const std::int64_t account = db::AccountStore(*m_db).addAccount(Decimal(), u"Checking"_s);
    BankFeedImportService service(*m_db);
    int replayed = 0;
    for (const char *reader : {"parse_ofx", "parse_qif", "parse_csv"}) {
        for (const CorpusCase &c : corpusOf(QLatin1String(reader))) {
            SCOPED_TRACE(c.name.toStdString());
            ++replayed;
            const QList<std::int64_t> before = counts();
            try {
                // Previewed before the run, as the run adds the rows the preview must still call
                // new.
                const BankFeedPreviewResult preview
                    = service.preview(account, c.text, c.delimiter, c.columns, c.format, c.options);
                const BankFeedImportReport report
                    = service.run(account, c.text, c.delimiter, c.columns, c.format, c.options);
                EXPECT_EQ(report.added, preview.newLines.size());
                EXPECT_EQ(report.duplicates, preview.duplicates.size());
                EXPECT_EQ(counts().at(0), before.at(0) + report.added);
            } catch (const OfxFormatException &e) {
                // Only this exception type is caught, so a different one escaping a reader fails
                // the test.
                EXPECT_TRUE(isRefusalText(e.ofxMessage())) << e.ofxMessage().toStdString();
                // The throw may have come from preview, with run never reached; this call proves
                // that run refuses too, before the counts are compared.
                EXPECT_THROW((void)service.run(account, c.text, c.delimiter, c.columns, c.format, c.options),
                    OfxFormatException);
                EXPECT_EQ(counts(), before);
            }
        }
    }
    // An empty corpus directory yields no cases, and the loop alone would then pass without
    // testing anything.
    EXPECT_GE(replayed, 6);
}

} // namespace
} // namespace tl
