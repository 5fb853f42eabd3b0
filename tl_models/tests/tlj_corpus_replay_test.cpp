#include "tlj_fuzz_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tl {
namespace {

// Every input the data file fuzzers kept reads within the caps or ends in
// the data file's own failures; the opening's seeds read.
TEST(TljCorpusReplay, EveryKeptInputReadsOrFailsAsTheFormatSays)
{
    const std::pair<const char *, fuzz::TljStage> harnesses[] = {
        {"tlj_parse", fuzz::TljStage::parse}, {"tlj_store", fuzz::TljStage::store}, {"tlj_open", fuzz::TljStage::open}};
    int replayed = 0;
    int opened = 0;
    for (const auto &[harness, stage] : harnesses) {
        const QDir dir(QStringLiteral(TL_FUZZ_CORPUS_DIR "/") + QLatin1StringView(harness));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            SCOPED_TRACE(std::string(harness) + "/" + name.toStdString());
            ++replayed;
            try {
                const bool read = fuzz::checkTlj(stage, file.readAll());
                opened += stage == fuzz::TljStage::open && read;
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    EXPECT_GE(replayed, 8);
    EXPECT_EQ(opened, 2);
}

} // namespace
} // namespace tl
