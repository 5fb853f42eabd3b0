#pragma once

#include "tl_core/enums.h"
#include "tl_core/message.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl {

// What a statement preview and a statement import answer, as the screens
// show them.

struct DuplicateMatch {
    TransactionInfo info; // the statement line already in the account
};

struct BankFeedPreviewResult {
    QList<TransactionInfo> newLines = {}; // file order, with the category each would be written with
    QList<DuplicateMatch> duplicates = {}; // file order
    QStringList warnings = {}; // the readers' own texts
    QList<Message> notes = {}; // what the file holds beyond its lines (a cut file, ...)
};

struct BankFeedImportReport {
    int added = 0;
    int duplicates = 0;
    int markedImported = 0; // existing rows the statement confirmed
    std::int64_t accountId = 0; // where the statement went, a new account's id included
    QStringList warnings = {};
    QList<Message> notes = {}; // as the preview's
};

// Where a statement of a file goes: an account of the document, or a new
// one with these fields and a zero opening balance.
struct ImportTarget {
    std::optional<std::int64_t> accountId = std::nullopt;
    QString name = {};
    QString number = {};
    std::optional<AccountType> type = std::nullopt;
};

struct StatementInto {
    ImportTarget target;
    QList<TransactionInfo> lines;
};

} // namespace tl
