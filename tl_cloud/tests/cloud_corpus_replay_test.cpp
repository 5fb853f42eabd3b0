// Replays the fuzz corpus of the codecs' readers with the harnesses' own
// checks, so every saved input stays a value and never a fault.
#include "cloud_fuzz_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace corpus_test {

void replay(const char *harness, const std::function<void(const QByteArray &)> &check)
{
    const QDir dir(QStringLiteral(TL_FUZZ_CORPUS_DIR "/") + QLatin1String(harness));
    const QStringList inputs = dir.entryList(QDir::Files);
    ASSERT_FALSE(inputs.isEmpty()) << harness;
    for (const QString &name : inputs) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_NO_THROW(check(file.readAll())) << harness << "/" << name.toStdString();
    }
}

TEST(CloudCorpusReplayTest, EveryInputIsAValue)
{
    replay("cloud_record_open", tl::fuzz::checkRecordOpen);
    replay("cloud_qr_decode", tl::fuzz::checkQrDecode);
    replay("cloud_escrow_open", tl::fuzz::checkEscrowOpen);
}

} // namespace corpus_test
