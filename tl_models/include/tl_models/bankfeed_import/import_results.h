#pragma once

#include "tl_core/message.h"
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
    QList<TransactionInfo> newLines; // file order, with the category each would be written with
    QList<DuplicateMatch> duplicates; // file order
    QStringList warnings; // the readers' own texts
    QList<Message> notes; // what the file holds beyond its lines (a cut file, ...)
};

struct BankFeedImportReport {
    int added = 0;
    int duplicates = 0;
    int markedImported = 0; // existing rows the statement confirmed
    QStringList warnings;
    QList<Message> notes; // as the preview's
};

} // namespace tl
