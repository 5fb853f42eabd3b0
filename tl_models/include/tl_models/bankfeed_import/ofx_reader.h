#pragma once

#include "tl_core/failure.h"
#include "tl_core/message.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QList>
#include <QString>

namespace tl {

// One bank or credit-card statement of an OFX download.
struct OfxStatement {
    QString accountId = {}; // ACCTID; empty when none
    QString accountType = {}; // ACCTTYPE (CHECKING, SAVINGS, ...); empty when none
    bool isCreditCard = false; // read from a CCSTMTRS aggregate
    QList<TransactionInfo> transactions = {}; // file order

    friend bool operator==(const OfxStatement &, const OfxStatement &) = default;
};

struct OfxParseResult {
    QList<OfxStatement> statements; // bank and credit-card statements; never empty
    int investmentStatements = 0; // INVSTMTRS aggregates: not read, their cash lines neither
    int listedAccounts = 0; // ACCTINFO entries of an account-list response
    // The file stops before its end (no closing root, or inside a
    // transaction); the lines read up to there are kept, the cut one is not.
    bool endedEarly = false;

    // Every statement's lines, in statement order.
    [[nodiscard]] QList<TransactionInfo> allTransactions() const;
    // What the person must be told beyond the lines: a cut file, investment
    // statements left out, a file with nothing to import. Empty for a
    // complete statement file.
    [[nodiscard]] QList<Message> notes() const;
};

// The one failure of the OFX reader: the file is not OFX at all, or its XML
// form is not well formed. ofxMessage() names the problem in English for the
// log; the sentence the person reads is the message's.
class OfxFormatException : public Failure {
public:
    explicit OfxFormatException(const QString &ofxMessage);
    [[nodiscard]] const QString &ofxMessage() const noexcept { return m_ofxMessage; }
    // "OfxFormatException: " and the problem.
    [[nodiscard]] QString text() const;

private:
    QString m_ofxMessage;
};

// Reads the SGML form (leaf elements without end tags; a value ends at the
// next tag, wherever the lines break) and the XML form. The body decides
// which: a header may claim either. Pure: lines without a usable date or
// amount are dropped silently. Throws OfxFormatException without an <OFX> or
// <OFC> marker, or for malformed XML (external entities are never resolved,
// and an entity that expands too far is malformed).
[[nodiscard]] OfxParseResult parseOfx(const QString &text);

} // namespace tl
