#pragma once

// What every input of the legacy document harnesses must come to, shared by
// the harnesses and the test that replays their corpus: a document mapped to
// a plan whose kept payload holds no credential value, or the reader's format
// failure. Anything else escapes as a fault.

#include "tl_core/failure.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/legacy_text.h"
#include "tl_models/legacy_import/legacy_xml.h"
#include "tl_models/legacy_import/stash_credentials.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace tl::fuzz {

enum class LegacyReader { json, xml };

// True when the input read as a document, false for the format failure;
// throws std::logic_error when an outcome breaks a promise.
inline bool checkLegacyExport(LegacyReader reader, const QByteArray &bytes)
{
    const QString text = decodeLegacyText(bytes);
    try {
        const LegacyDocument doc = reader == LegacyReader::json ? readLegacyJson(text) : readLegacyXml(text);
        const ImportPlan plan = mapLegacyDocument(doc, {}, text);
        if (plan.rawPayload != legacyStashPayload(doc, text))
            throw std::logic_error("the plan keeps another payload than the stash gives");
        const std::optional<LegacyDocument> kept = readKeptExport(plan.rawPayload);
        if (kept && holdsCredentialValue(LegacyValue::map(kept->raw)))
            throw std::logic_error("a credential value reached the kept payload");
        if (!kept && reader == LegacyReader::xml)
            throw std::logic_error("an XML import's kept payload does not read back");
        return true;
    } catch (const FormatFailure &) {
        return false;
    }
}

// The text codec never fails, and the text gives the bytes back: as UTF-8
// (a dropped mark aside) or through the code page.
inline void checkLegacyText(const QByteArray &bytes)
{
    const QString text = decodeLegacyText(bytes);
    const QByteArray utf8 = text.toUtf8();
    if (utf8 == bytes || QByteArray("\xEF\xBB\xBF") + utf8 == bytes)
        return;
    // Read as UTF-16: it gives its bytes back, mark and all, unless a broken
    // pair or a last odd byte became a replacement character.
    for (const bool little : {true, false}) {
        QByteArray units;
        for (const QChar c : text) {
            const auto high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
            little ? units.append(low).append(high) : units.append(high).append(low);
        }
        if (units == bytes || QByteArray(little ? "\xFF\xFE" : "\xFE\xFF", 2) + units == bytes)
            return;
    }
    if (text.contains(QChar::ReplacementCharacter) && encodeWindows1252(text) != bytes)
        return;
    if (encodeWindows1252(text) != bytes)
        throw std::logic_error("the decoded text does not give its bytes back");
}

} // namespace tl::fuzz
