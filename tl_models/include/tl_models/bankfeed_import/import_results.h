#pragma once

#include "tl_models/bankfeed_import/statement.h"

#include <QList>
#include <QStringList>

namespace tl {

// What a statement preview and a statement import answer, as the screens
// show them.

struct DuplicateMatch {
    TransactionInfo info; // the statement line already in the account
};

struct BankFeedPreviewResult {
    QList<TransactionInfo> newLines; // file order
    QList<DuplicateMatch> duplicates; // file order
    QStringList warnings; // the readers' own texts
};

struct BankFeedImportReport {
    int added = 0;
    int duplicates = 0;
    int markedImported = 0; // existing rows the statement confirmed
    QStringList warnings;
};

} // namespace tl
