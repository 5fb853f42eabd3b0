#include "legacy_fuzz_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tl {
namespace {

QList<std::pair<QString, QByteArray>> legacyCorpus(const char *harness)
{
    QList<std::pair<QString, QByteArray>> out;
    const QDir dir(QStringLiteral(TL_FUZZ_CORPUS_DIR "/") + QLatin1StringView(harness));
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        out.append({name, file.readAll()});
    }
    return out;
}

// Every input the legacy fuzzers kept (seeds and the inputs that once found a
// fault) reads to a plan with a credential-free payload or to the reader's
// format failure, and decodes to text that gives its bytes back.
TEST(LegacyCorpusReplay, EveryKeptInputEndsInAPlanOrAFormatFailure)
{
    int documents = 0;
    int replayed = 0;
    const std::pair<const char *, fuzz::LegacyReader> readers[]
        = {{"legacy_json", fuzz::LegacyReader::json}, {"legacy_xml", fuzz::LegacyReader::xml}};
    for (const auto &[harness, reader] : readers) {
        for (const auto &[name, bytes] : legacyCorpus(harness)) {
            SCOPED_TRACE(std::string(harness) + "/" + name.toStdString());
            ++replayed;
            try {
                documents += fuzz::checkLegacyExport(reader, bytes) ? 1 : 0;
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    for (const auto &[name, bytes] : legacyCorpus("legacy_text")) {
        ++replayed;
        EXPECT_NO_THROW(fuzz::checkLegacyText(bytes)) << name.toStdString();
    }
    EXPECT_GE(replayed, 7);
    EXPECT_GE(documents, 4); // the seeds read
}

} // namespace
} // namespace tl
