#pragma once

// What every input of the data file harnesses must come to, shared by the
// harnesses and the test that replays their corpus: a read within the caps,
// or the data file's own failures. Anything else escapes as a fault.

#include "tl_models/legacy_import/tlj/tlj_to_legacy.h"

#include <QByteArray>

#include <stdexcept>

namespace tl::fuzz {

// The key text of the synthetic files; not the format's real one.
inline const TljKeyText kFuzzKey {QStringLiteral("synthetic test key")};

enum class TljStage { parse, store, open };

// True when the input read, false for a TljException or TljStoreException.
inline bool checkTlj(TljStage stage, const QByteArray &bytes)
{
    try {
        switch (stage) {
        case TljStage::parse: {
            const TljFile file = parseTlj(bytes);
            if (file.header.plainLength > kTljMaxPlainLength || file.payload.size() != qsizetype(file.header.payloadLength))
                throw std::logic_error("a header past its caps was accepted");
            return true;
        }
        case TljStage::store: {
            const TljStoreWalk walk = readStore(bytes);
            if (walk.position > bytes.size() || walk.entriesRead > kTljEntryCount)
                throw std::logic_error("the walk went past its store");
            (void)convertTljWalk(walk);
            return true;
        }
        case TljStage::open: {
            const TljOpened opened = openTlj(bytes, {QStringLiteral("pw"), QStringLiteral("PC")}, kFuzzKey);
            if (opened.store.size() > qsizetype(kTljMaxPlainLength))
                throw std::logic_error("a store past the cap came out");
            return true;
        }
        }
    } catch (const TljException &) {
        return false;
    } catch (const TljStoreException &) {
        return false;
    }
    return false;
}

} // namespace tl::fuzz
