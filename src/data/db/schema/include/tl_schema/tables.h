/*
 * Turns two kinds of macro list into the code of the whole schema. Each column list applies a
 * macro C, supplied by the including code, to its columns in turn; the table list applies a macro
 * T to each table and hands it that table's column list by name, for T to expand with a C of its
 * own. The including headers define such a macro, expand the table list and undefine it again,
 * which yields row structs, table classes, accessors and registry slots. List order carries
 * meaning: a column's position becomes its Index value, its result column in a plain select and
 * its bit in an insert signature. Tables stand after the tables they reference.
 */
#pragma once

// The document schema: one declarative description per table. Everything a
// table needs (its CREATE TABLE text, column objects, integrity check, insert,
// update and upsert statements with client defaults, row mapping, the row
// type with its JSON form, the companion and its column map) is expanded from
// these lists; nothing about a table is written anywhere else.
//
// A column is C(field, Kind, Presence, Default, Extra):
//   field     row field name; the SQL name is its snake_case form
//   Kind      Integer, Text, Real, Flag, Timestamp, Decimal, Day (kinds::)
//   Presence  Key (auto-increment id), Required (NOT NULL, no default),
//             NotNull (NOT NULL with a default), Nullable, Sparse (nullable
//             and null in nearly every row, held out of line), Lean
//             (nullable text or time stamp, null kept as the value's null
//             state) (presence::)
//   Default   noDefault, sqlDefault(constant), newUid or now (client defaults)
//   Extra     noExtra, references(table), lengthBetween(min, max),
//             columnName(sql name) where the SQL name departs from the field
// Only field, Kind and Presence are seen by headers; Default and Extra are
// evaluated where the table descriptions are built.

// clang-format off

#define TL_COLUMNS_PORTFOLIOS(C) \
    C(id,          Integer,   Key,      noDefault,       noExtra) \
    C(uid,         Text,      Nullable, newUid,          noExtra) \
    C(name,        Text,      Required, noDefault,       noExtra) \
    C(comment,     Text,      NotNull,  sqlDefault(""),  noExtra) \
    C(sortOrder,   Integer,   NotNull,  sqlDefault(0),   noExtra) \
    C(updatedAt,   Timestamp, Nullable, now,             noExtra) \
    C(deletedAt,   Timestamp, Nullable, noDefault,       noExtra)

// The code is the one text in the schema with a length bound: 1 to 8 UTF-16 code units, so a text
// of 8 units passes and one of 9 is reported by the integrity check. There is no deletedAt here,
// so fieldValue(u"deletedAt") on a row gives std::nullopt (no such field) rather than
// std::monostate (a null value); generic code has to tell the two apart. Inside a list like this a
// // comment would swallow the line continuation and break the macro.
#define TL_COLUMNS_CURRENCIES(C) \
    C(id,            Integer,   Key,      noDefault,      noExtra) \
    C(code,          Text,      Required, noDefault,      lengthBetween(1, 8)) \
    C(name,          Text,      Required, noDefault,      noExtra) \
    C(symbol,        Text,      NotNull,  sqlDefault(""), noExtra) \
    C(decimalPlaces, Integer,   NotNull,  sqlDefault(2),  noExtra) \
    C(uid,           Text,      Nullable, newUid,         noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,            noExtra)

// Both currency columns reference the same table, so their order alone gives the direction of the
// rate. The key is the id, and this list does not make the pair and day unique: two rows for the
// same currencies on the same day can stand side by side. The date and the rate pass through
// converters and lie outside the integrity check, which leaves a missing one to SQLite's NOT NULL.
#define TL_COLUMNS_EXCHANGE_RATES(C) \
    C(id,             Integer,   Key,      noDefault, noExtra) \
    C(fromCurrencyId, Integer,   Required, noDefault, references("currencies")) \
    C(toCurrencyId,   Integer,   Required, noDefault, references("currencies")) \
    C(date,           Day,       Required, noDefault, noExtra) \
    C(rate,           Decimal,   Required, noDefault, noExtra) \
    C(uid,            Text,      Nullable, newUid,    noExtra) \
    C(updatedAt,      Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,      Timestamp, Nullable, noDefault, noExtra)

// Two ways of having no value meet in this list. Country, address, phone and website are NOT NULL
// and fall back to their SQL default, while comment and the three bank code columns stay null when
// not given. A portfolio's comment is NOT NULL but a bank's is not, so code that handles comments
// across tables must expect std::monostate here.
#define TL_COLUMNS_BANKS(C) \
    C(id,           Integer,   Key,      noDefault,      noExtra) \
    C(catalogId,    Text,      Nullable, noDefault,      noExtra) \
    C(name,         Text,      Required, noDefault,      noExtra) \
    C(country,      Text,      NotNull,  sqlDefault(""), noExtra) \
    C(address,      Text,      NotNull,  sqlDefault(""), noExtra) \
    C(phone,        Text,      NotNull,  sqlDefault(""), noExtra) \
    C(website,      Text,      NotNull,  sqlDefault(""), noExtra) \
    C(comment,      Text,      Nullable, noDefault,      noExtra) \
    C(bankNumber,   Text,      Nullable, noDefault,      noExtra) \
    C(swiftCode,    Text,      Nullable, noDefault,      noExtra) \
    C(transferCode, Text,      Nullable, noDefault,      noExtra) \
    C(uid,          Text,      Nullable, newUid,         noExtra) \
    C(updatedAt,    Timestamp, Nullable, now,            noExtra) \
    C(deletedAt,    Timestamp, Nullable, noDefault,      noExtra)

// An insert that does not carry portfolioId gets 1 from SQLite's DEFAULT, so the row with id 1 in
// portfolios has to exist for that reference to resolve. Code working in another portfolio must
// set the column itself; leaving it out reports no error and files the group under portfolio 1.
#define TL_COLUMNS_ACCOUNT_GROUPS(C) \
    C(id,          Integer,   Key,      noDefault,     noExtra) \
    C(portfolioId, Integer,   NotNull,  sqlDefault(1), references("portfolios")) \
    C(name,        Text,      Required, noDefault,     noExtra) \
    C(sortOrder,   Integer,   NotNull,  sqlDefault(0), noExtra) \
    C(uid,         Text,      Nullable, newUid,        noExtra) \
    C(updatedAt,   Timestamp, Nullable, now,           noExtra) \
    C(deletedAt,   Timestamp, Nullable, noDefault,     noExtra)

// Decimal defaults are written as the text "0", whereas the integer sortOrder takes the number 0.
// Selects name their columns in list order, so the physical column order of an existing table does
// not matter, but positions do matter in code: uid is column 13 and accountType 17, and a column
// put in before uid would shift both by one. CREATE TABLE IF NOT EXISTS leaves an existing table
// as it is, so a column added here also has to be added to tables that already exist.
#define TL_COLUMNS_ACCOUNTS(C) \
    C(id,             Integer,   Key,      noDefault,         noExtra) \
    C(portfolioId,    Integer,   NotNull,  sqlDefault(1),     references("portfolios")) \
    C(name,           Text,      Required, noDefault,         noExtra) \
    C(groupId,        Integer,   Nullable, noDefault,         references("account_groups")) \
    C(currencyId,     Integer,   Nullable, noDefault,         references("currencies")) \
    C(bankId,         Integer,   Nullable, noDefault,         references("banks")) \
    C(initialBalance, Decimal,   NotNull,  sqlDefault("0"),   noExtra) \
    C(number,         Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(isClosed,       Flag,      NotNull,  sqlDefault(false), noExtra) \
    C(comment,        Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(balanceLimit,   Decimal,   NotNull,  sqlDefault("0"),   noExtra) \
    C(apr,            Decimal,   NotNull,  sqlDefault("0"),   noExtra) \
    C(sortOrder,      Integer,   NotNull,  sqlDefault(0),     noExtra) \
    C(uid,            Text,      Nullable, newUid,            noExtra) \
    C(updatedAt,      Timestamp, Nullable, now,               noExtra) \
    C(deletedAt,      Timestamp, Nullable, noDefault,         noExtra) \
    C(loginUrl,       Text,      Nullable, noDefault,         noExtra) \
    C(accountType,    Integer,   Nullable, noDefault,         noExtra)

// Here portfolioId is nullable and has no default, unlike in account groups: an insert without it
// stores null, not 1. The two decimals differ in the same way. A vat that was not given stays null
// and can be told from a vat of zero, while a budgetLimit that was not given becomes "0" and
// cannot.
#define TL_COLUMNS_CATEGORIES(C) \
    C(id,           Integer,   Key,      noDefault,       noExtra) \
    C(portfolioId,  Integer,   Nullable, noDefault,       references("portfolios")) \
    C(name,         Text,      Required, noDefault,       noExtra) \
    C(budgetLimit,  Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(budgetPeriod, Integer,   Nullable, noDefault,       noExtra) \
    C(notes,        Text,      Nullable, noDefault,       noExtra) \
    C(code,         Text,      Nullable, noDefault,       noExtra) \
    C(vat,          Decimal,   Nullable, noDefault,       noExtra) \
    C(uid,          Text,      Nullable, newUid,          noExtra) \
    C(updatedAt,    Timestamp, Nullable, now,             noExtra) \
    C(deletedAt,    Timestamp, Nullable, noDefault,       noExtra)

// The state column is a nullable text beside city and zip, whereas the state of a transaction is a
// NOT NULL integer, so the shared field name does not mean a shared type. A payee inserted without
// isActive is active. The reference from defaultCategoryId is the reason this table follows
// categories in the table list.
#define TL_COLUMNS_PAYEES(C) \
    C(id,                Integer,   Key,      noDefault,        noExtra) \
    C(portfolioId,       Integer,   Nullable, noDefault,        references("portfolios")) \
    C(name,              Text,      Required, noDefault,        noExtra) \
    C(isActive,          Flag,      NotNull,  sqlDefault(true), noExtra) \
    C(comment,           Text,      NotNull,  sqlDefault(""),   noExtra) \
    C(defaultCategoryId, Integer,   Nullable, noDefault,        references("categories")) \
    C(street,            Text,      Nullable, noDefault,        noExtra) \
    C(city,              Text,      Nullable, noDefault,        noExtra) \
    C(state,             Text,      Nullable, noDefault,        noExtra) \
    C(zip,               Text,      Nullable, noDefault,        noExtra) \
    C(country,           Text,      Nullable, noDefault,        noExtra) \
    C(homePhone,         Text,      Nullable, noDefault,        noExtra) \
    C(workPhone,         Text,      Nullable, noDefault,        noExtra) \
    C(mobilePhone,       Text,      Nullable, noDefault,        noExtra) \
    C(email,             Text,      Nullable, noDefault,        noExtra) \
    C(website,           Text,      Nullable, noDefault,        noExtra) \
    C(uid,               Text,      Nullable, newUid,           noExtra) \
    C(updatedAt,         Timestamp, Nullable, now,              noExtra) \
    C(deletedAt,         Timestamp, Nullable, noDefault,        noExtra)

// Sparse and Lean change how a row holds its nulls in memory; in SQL these columns are ordinary
// nullable ones. They are used in this list alone. transferState stays Nullable since Lean covers
// only texts and time stamps. Counting from 0, uid is column 17 and updatedAt column 18, so the
// mask of columns that the client fills when absent is 2^17 + 2^18 = 393216. Moving a column ahead
// of them changes that mask.
#define TL_COLUMNS_TRANSACTIONS(C) \
    C(id,                 Integer,   Key,      noDefault,      noExtra) \
    C(accountId,          Integer,   Required, noDefault,      references("accounts")) \
    C(date,               Day,       Required, noDefault,      noExtra) \
    C(type,               Integer,   Required, noDefault,      noExtra) \
    C(state,              Integer,   NotNull,  sqlDefault(0),  noExtra) \
    C(payeeId,            Integer,   Nullable, noDefault,      references("payees")) \
    C(categoryId,         Integer,   Nullable, noDefault,      references("categories")) \
    C(amount,             Decimal,   Required, noDefault,      noExtra) \
    C(number,             Text,      NotNull,  sqlDefault(""), noExtra) \
    C(comment,            Text,      NotNull,  sqlDefault(""), noExtra) \
    C(transferNumber,     Text,      Sparse,   noDefault,      noExtra) \
    C(transferAccountId,  Integer,   Nullable, noDefault,      references("accounts")) \
    C(transferAmount,     Decimal,   Sparse,   noDefault,      noExtra) \
    C(transferState,      Integer,   Nullable, noDefault,      noExtra) \
    C(captureUid,         Text,      Sparse,   noDefault,      noExtra) \
    C(plaidTransactionId, Text,      Sparse,   noDefault,      noExtra) \
    C(fitid,              Text,      Sparse,   noDefault,      noExtra) \
    C(uid,                Text,      Lean,     newUid,         noExtra) \
    C(updatedAt,          Timestamp, Lean,     now,            noExtra) \
    C(deletedAt,          Timestamp, Lean,     noDefault,      noExtra)

// A split may name a category, a transfer account, both or neither, as both columns are nullable
// and no constraint here ties them together; readers must handle each combination. The amount has
// no default, so a split cannot be stored without one. As with currencies, there is no deletedAt
// field to read or set.
#define TL_COLUMNS_TRANSACTION_SPLITS(C) \
    C(id,                Integer,   Key,      noDefault,      noExtra) \
    C(transactionId,     Integer,   Required, noDefault,      references("transactions")) \
    C(categoryId,        Integer,   Nullable, noDefault,      references("categories")) \
    C(transferAccountId, Integer,   Nullable, noDefault,      references("accounts")) \
    C(amount,            Decimal,   Required, noDefault,      noExtra) \
    C(comment,           Text,      NotNull,  sqlDefault(""), noExtra) \
    C(uid,               Text,      Nullable, newUid,         noExtra) \
    C(updatedAt,         Timestamp, Nullable, now,            noExtra)

// transactionId is nullable, so an attachment can be stored before it belongs to a transaction.
// The blob and capture columns are each nullable on their own: one being set does not promise that
// its neighbours are, and readers have to test every one they use. An insert fills both addedAt
// and updatedAt when they are absent, whereas fileName and storedPath must be given, or the check
// reports them as missing.
#define TL_COLUMNS_TRANSACTION_ATTACHMENTS(C) \
    C(id,                Integer,   Key,      noDefault,      noExtra) \
    C(transactionId,     Integer,   Nullable, noDefault,      references("transactions")) \
    C(fileName,          Text,      Required, noDefault,      noExtra) \
    C(storedPath,        Text,      Required, noDefault,      noExtra) \
    C(mimeType,          Text,      NotNull,  sqlDefault(""), noExtra) \
    C(addedAt,           Timestamp, Nullable, now,            noExtra) \
    C(uid,               Text,      Nullable, newUid,         noExtra) \
    C(updatedAt,         Timestamp, Nullable, now,            noExtra) \
    C(deletedAt,         Timestamp, Nullable, noDefault,      noExtra) \
    C(blobId,            Text,      Nullable, noDefault,      noExtra) \
    C(blobContentLength, Integer,   Nullable, noDefault,      noExtra) \
    C(blobContentType,   Text,      Nullable, noDefault,      noExtra) \
    C(blobWrapV,         Integer,   Nullable, noDefault,      noExtra) \
    C(blobWrapNonce,     Text,      Nullable, noDefault,      noExtra) \
    C(blobWrappedKey,    Text,      Nullable, noDefault,      noExtra) \
    C(blobBaseNonce,     Text,      Nullable, noDefault,      noExtra) \
    C(captureMerchant,   Text,      Nullable, noDefault,      noExtra) \
    C(captureAmount,     Decimal,   Nullable, noDefault,      noExtra) \
    C(captureDate,       Day,       Nullable, noDefault,      noExtra) \
    C(captureCurrency,   Text,      Nullable, noDefault,      noExtra)

// The default colour, 4287137928, is larger than 2147483647, the highest value of a signed 32-bit
// integer. It fits the std::int64_t in which integer fields are read, but narrowing it to a 32-bit
// int would change the number. Tag names are required but not declared unique in this list.
#define TL_COLUMNS_TAGS(C) \
    C(id,        Integer,   Key,      noDefault,              noExtra) \
    C(name,      Text,      Required, noDefault,              noExtra) \
    C(color,     Integer,   NotNull,  sqlDefault(4287137928), noExtra) \
    C(uid,       Text,      Nullable, newUid,                 noExtra) \
    C(updatedAt, Timestamp, Nullable, now,                    noExtra) \
    C(deletedAt, Timestamp, Nullable, noDefault,              noExtra)

// Each row joins one transaction to one tag, and both references are required. The primary key is
// the id rather than the pair, so the key does not stop the same tag from being linked to a
// transaction twice. The link has a uid and time stamp of its own, which identify it apart from
// the two rows it joins.
#define TL_COLUMNS_TRANSACTION_TAGS(C) \
    C(id,            Integer,   Key,      noDefault, noExtra) \
    C(transactionId, Integer,   Required, noDefault, references("transactions")) \
    C(tagId,         Integer,   Required, noDefault, references("tags")) \
    C(uid,           Text,      Nullable, newUid,    noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,       noExtra)

#define TL_COLUMNS_RECONCILIATIONS(C) \
    C(id,            Integer,   Key,      noDefault, noExtra) \
    C(accountId,     Integer,   Required, noDefault, references("accounts")) \
    C(date,          Day,       Required, noDefault, noExtra) \
    C(endingBalance, Decimal,   Required, noDefault, noExtra) \
    C(uid,           Text,      Nullable, newUid,    noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,     Timestamp, Nullable, noDefault, noExtra)

// The amount stays required even when amountExpression is given, so an insert with the expression
// alone still lacks a value for a NOT NULL column. endDate and remainingPayments are independent
// and may both be null, in which case the row itself states no end. With 25 columns this is the
// longest list and uses insert signature bits 0 to 24; bit 63 is taken by the rowid, so a list
// must not grow past 63 columns.
#define TL_COLUMNS_SCHEDULED_TRANSACTIONS(C) \
    C(id,                       Integer,   Key,      noDefault,         noExtra) \
    C(portfolioId,              Integer,   NotNull,  sqlDefault(1),     references("portfolios")) \
    C(accountId,                Integer,   Required, noDefault,         references("accounts")) \
    C(type,                     Integer,   Required, noDefault,         noExtra) \
    C(amount,                   Decimal,   Required, noDefault,         noExtra) \
    C(payeeId,                  Integer,   Nullable, noDefault,         references("payees")) \
    C(categoryId,               Integer,   Nullable, noDefault,         references("categories")) \
    C(transferAccountId,        Integer,   Nullable, noDefault,         references("accounts")) \
    C(transferAmount,           Decimal,   Nullable, noDefault,         noExtra) \
    C(comment,                  Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(number,                   Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(frequencyCode,            Integer,   Required, noDefault,         noExtra) \
    C(anchorDate,               Day,       Required, noDefault,         noExtra) \
    C(nextDate,                 Day,       Required, noDefault,         noExtra) \
    C(endDate,                  Day,       Nullable, noDefault,         noExtra) \
    C(remainingPayments,        Integer,   Nullable, noDefault,         noExtra) \
    C(automatic,                Flag,      NotNull,  sqlDefault(false), noExtra) \
    C(reminderLeadDays,         Integer,   NotNull,  sqlDefault(0),     noExtra) \
    C(lastPostedDate,           Day,       Nullable, noDefault,         noExtra) \
    C(children,                 Text,      Nullable, noDefault,         noExtra) \
    C(uid,                      Text,      Nullable, newUid,            noExtra) \
    C(updatedAt,                Timestamp, Nullable, now,               noExtra) \
    C(deletedAt,                Timestamp, Nullable, noDefault,         noExtra) \
    C(amountExpression,         Text,      Nullable, noDefault,         noExtra) \
    C(transferAmountExpression, Text,      Nullable, noDefault,         noExtra)

// The type defaults to 0 here, whereas transactions, scheduled transactions, investment
// transactions and goals require it. Leaving it out of an investment insert therefore passes
// without a report. Only the symbol has to be given, and nothing in this list keeps two
// investments from having the same one.
#define TL_COLUMNS_INVESTMENTS(C) \
    C(id,            Integer,   Key,      noDefault,         noExtra) \
    C(symbol,        Text,      Required, noDefault,         noExtra) \
    C(name,          Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(type,          Integer,   NotNull,  sqlDefault(0),     noExtra) \
    C(currencyId,    Integer,   Nullable, noDefault,         references("currencies")) \
    C(comment,       Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(quoteProvider, Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(divideBy100,   Flag,      NotNull,  sqlDefault(false), noExtra) \
    C(autoDownload,  Flag,      NotNull,  sqlDefault(true),  noExtra) \
    C(exchange,      Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(linkSite,      Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(uid,           Text,      Nullable, newUid,            noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,               noExtra) \
    C(deletedAt,     Timestamp, Nullable, noDefault,         noExtra)

// Of the figures only the price must be given; the others fall back to "0". A stored zero can thus
// mean either a real zero or a figure nobody supplied, and the row does not say which. As with
// exchange rates, the key is the id, so the list itself permits several prices for one investment
// on one day.
#define TL_COLUMNS_INVESTMENT_PRICES(C) \
    C(id,           Integer,   Key,      noDefault,       noExtra) \
    C(investmentId, Integer,   Required, noDefault,       references("investments")) \
    C(date,         Day,       Required, noDefault,       noExtra) \
    C(price,        Decimal,   Required, noDefault,       noExtra) \
    C(change,       Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(open,         Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(volume,       Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(pe,           Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(eps,          Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(divYield,     Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(week52Low,    Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(week52High,   Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(uid,          Text,      Nullable, newUid,          noExtra) \
    C(updatedAt,    Timestamp, Nullable, now,             noExtra) \
    C(deletedAt,    Timestamp, Nullable, noDefault,       noExtra)

// Count, price, commission and dividend default to "0", which lets a row carry just the figures
// its type uses. An insert giving investmentId, accountId, date, type and a dividend of 5 leaves
// the other three out of the statement, and SQLite stores "0" for them. linkedTransactionId is
// optional and points to the ordinary transactions table.
#define TL_COLUMNS_INVESTMENT_TRANSACTIONS(C) \
    C(id,                  Integer,   Key,      noDefault,       noExtra) \
    C(investmentId,        Integer,   Required, noDefault,       references("investments")) \
    C(accountId,           Integer,   Required, noDefault,       references("accounts")) \
    C(date,                Day,       Required, noDefault,       noExtra) \
    C(type,                Integer,   Required, noDefault,       noExtra) \
    C(count,               Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(price,               Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(commission,          Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(dividend,            Decimal,   NotNull,  sqlDefault("0"), noExtra) \
    C(comment,             Text,      NotNull,  sqlDefault(""),  noExtra) \
    C(linkedTransactionId, Integer,   Nullable, noDefault,       references("transactions")) \
    C(uid,                 Text,      Nullable, newUid,          noExtra) \
    C(updatedAt,           Timestamp, Nullable, now,             noExtra) \
    C(deletedAt,           Timestamp, Nullable, noDefault,       noExtra)

// The key column is itself the primary key, so a setting has one row and an upsert of an existing
// key rewrites its value, the only column outside the key. Values are plain text, and callers
// convert numbers and flags themselves. The sync cursors use this key space too: for the accounts
// table the key is "sync.cursor.accounts". With no updatedAt column, a row does not tell when it
// was last changed.
#define TL_COLUMNS_SETTINGS(C) \
    C(key,   Text, Required, noDefault, noExtra) \
    C(value, Text, Required, noDefault, noExtra)

// A rule can be tied to a payee, to a normalized description, to both or to neither as far as the
// schema goes; only the resulting category is required. hitCount starts at 1 rather than 0, so a
// rule inserted without a count already stands for one hit, and code that adds 1 right after the
// insert would reach 2.
#define TL_COLUMNS_CATEGORY_LEARNING_RULES(C) \
    C(id,                    Integer,   Key,      noDefault,     noExtra) \
    C(payeeId,               Integer,   Nullable, noDefault,     references("payees")) \
    C(normalizedDescription, Text,      Nullable, noDefault,     noExtra) \
    C(categoryId,            Integer,   Required, noDefault,     references("categories")) \
    C(hitCount,              Integer,   NotNull,  sqlDefault(1), noExtra) \
    C(uid,                   Text,      Nullable, newUid,        noExtra) \
    C(updatedAt,             Timestamp, Nullable, now,           noExtra) \
    C(deletedAt,             Timestamp, Nullable, noDefault,     noExtra)

// Unlike in most tables, the uid has no newUid default: the writer must bring it, and the
// integrity check reports it when it is missing. Only updatedAt is filled in by the client.
// payloadJson is stored as ordinary text, and this list adds no check that it is valid JSON, so
// readers need to handle text that does not parse.
#define TL_COLUMNS_SPLIT_RECORDS(C) \
    C(id,          Integer,   Key,      noDefault, noExtra) \
    C(uid,         Text,      Required, noDefault, noExtra) \
    C(kind,        Text,      Required, noDefault, noExtra) \
    C(payloadJson, Text,      Required, noDefault, noExtra) \
    C(updatedAt,   Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,   Timestamp, Nullable, noDefault, noExtra)

// isDefault is a plain flag, and nothing in this list limits it to one vehicle. Code that marks a
// vehicle as the default has to clear the flag on the others if it wants a single one. A null
// odometerStart means that no reading was given, which differs from a reading of 0.
#define TL_COLUMNS_VEHICLES(C) \
    C(id,            Integer,   Key,      noDefault,         noExtra) \
    C(uid,           Text,      Nullable, newUid,            noExtra) \
    C(name,          Text,      Required, noDefault,         noExtra) \
    C(plate,         Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(odometerStart, Decimal,   Nullable, noDefault,         noExtra) \
    C(active,        Flag,      NotNull,  sqlDefault(true),  noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,               noExtra) \
    C(deletedAt,     Timestamp, Nullable, noDefault,         noExtra) \
    C(isDefault,     Flag,      NotNull,  sqlDefault(false), noExtra)

// The year and effectiveFrom are both required and no constraint compares them, so a writer has to
// keep them in step: a row with year 2024 and a day in 2023 would be accepted. An insert without a
// category is stored as "business", and one without a unit as 0.
#define TL_COLUMNS_MILEAGE_RATES(C) \
    C(id,            Integer,   Key,      noDefault,              noExtra) \
    C(uid,           Text,      Nullable, newUid,                 noExtra) \
    C(jurisdiction,  Text,      Required, noDefault,              noExtra) \
    C(year,          Integer,   Required, noDefault,              noExtra) \
    C(category,      Text,      NotNull,  sqlDefault("business"), noExtra) \
    C(ratePerUnit,   Decimal,   Required, noDefault,              noExtra) \
    C(unit,          Integer,   NotNull,  sqlDefault(0),          noExtra) \
    C(effectiveFrom, Day,       Required, noDefault,              noExtra) \
    C(updatedAt,     Timestamp, Nullable, now,                    noExtra) \
    C(deletedAt,     Timestamp, Nullable, noDefault,              noExtra)

// distanceMeters is a Decimal and keeps its exact digits, while the coordinates and confidence are
// Real and carry the rounding of a double. The uid has to come from the writer, as there is no
// newUid default. Each coordinate is nullable by itself, so a start point is usable only when both
// startLat and startLng are set. vehicleAutoAssigned needs its default: SQLite adds a NOT NULL
// column to an existing table only with a non-null default.
#define TL_COLUMNS_TRIPS(C) \
    C(id,                  Integer,   Key,      noDefault,         noExtra) \
    C(uid,                 Text,      Required, noDefault,         noExtra) \
    C(vehicleId,           Integer,   Nullable, noDefault,         references("vehicles")) \
    C(startTime,           Timestamp, Required, noDefault,         noExtra) \
    C(endTime,             Timestamp, Required, noDefault,         noExtra) \
    C(distanceMeters,      Decimal,   Required, noDefault,         noExtra) \
    C(autoDetected,        Flag,      NotNull,  sqlDefault(false), noExtra) \
    C(classification,      Integer,   NotNull,  sqlDefault(0),     noExtra) \
    C(confidence,          Real,      NotNull,  sqlDefault(1.0),   noExtra) \
    C(pointCount,          Integer,   NotNull,  sqlDefault(0),     noExtra) \
    C(startLat,            Real,      Nullable, noDefault,         noExtra) \
    C(startLng,            Real,      Nullable, noDefault,         noExtra) \
    C(endLat,              Real,      Nullable, noDefault,         noExtra) \
    C(endLng,              Real,      Nullable, noDefault,         noExtra) \
    C(purpose,             Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(note,                Text,      NotNull,  sqlDefault(""),    noExtra) \
    C(routePolyline,       Text,      Nullable, noDefault,         noExtra) \
    C(odometerStart,       Decimal,   Nullable, noDefault,         noExtra) \
    C(odometerEnd,         Decimal,   Nullable, noDefault,         noExtra) \
    C(rateId,              Integer,   Nullable, noDefault,         references("mileage_rates")) \
    C(linkedTransactionId, Integer,   Nullable, noDefault,         references("transactions")) \
    C(updatedAt,           Timestamp, Nullable, now,               noExtra) \
    C(deletedAt,           Timestamp, Nullable, noDefault,         noExtra) \
    C(vehicleAutoAssigned, Flag,      NotNull,  sqlDefault(false), noExtra)

// The classification must be given here, whereas a trip without one gets 0. Both points are
// optional, coordinate by coordinate, so code that applies a rule must check that the ones its
// kind needs are set. The radius falls back to 150.0. The kind is an integer in this table but a
// text in split_records.
#define TL_COLUMNS_CLASSIFICATION_RULES(C) \
    C(id,             Integer,   Key,      noDefault,        noExtra) \
    C(uid,            Text,      Nullable, newUid,           noExtra) \
    C(kind,           Integer,   Required, noDefault,        noExtra) \
    C(pointALat,      Real,      Nullable, noDefault,        noExtra) \
    C(pointALng,      Real,      Nullable, noDefault,        noExtra) \
    C(pointBLat,      Real,      Nullable, noDefault,        noExtra) \
    C(pointBLng,      Real,      Nullable, noDefault,        noExtra) \
    C(radiusMeters,   Real,      NotNull,  sqlDefault(150.0), noExtra) \
    C(classification, Integer,   Required, noDefault,        noExtra) \
    C(label,          Text,      NotNull,  sqlDefault(""),   noExtra) \
    C(active,         Flag,      NotNull,  sqlDefault(true), noExtra) \
    C(updatedAt,      Timestamp, Nullable, now,              noExtra) \
    C(deletedAt,      Timestamp, Nullable, noDefault,        noExtra)

// receivedAt is the only NOT NULL column whose default comes from the client: an insert through
// the table definition fills it, but a handwritten INSERT that omits it fails, as SQLite has no
// default for it. The two Ms columns are plain integers and reach the JSON form unchanged, whereas
// a Timestamp is stored in seconds and converted, so a stored 1700000000 becomes 1700000000000.
// There is no numeric id; the uid is the primary key.
#define TL_COLUMNS_SEGMENTS(C) \
    C(uid,                   Text,      Required, noDefault, noExtra) \
    C(startTimeMs,           Integer,   Required, noDefault, noExtra) \
    C(endTimeMs,             Integer,   Required, noDefault, noExtra) \
    C(triggerSource,         Text,      Required, noDefault, noExtra) \
    C(endReason,             Text,      Required, noDefault, noExtra) \
    C(drivingConfidence,     Real,      Required, noDefault, noExtra) \
    C(pointsJson,            Text,      Required, noDefault, noExtra) \
    C(motionStatsJson,       Text,      Required, noDefault, noExtra) \
    C(platformMetaJson,      Text,      Required, noDefault, noExtra) \
    C(recoveredOriginJson,   Text,      Nullable, noDefault, noExtra) \
    C(recoveredOriginSource, Text,      Nullable, noDefault, noExtra) \
    C(receivedAt,            Timestamp, NotNull,  now,       noExtra)

// Here deletedAt is a flag, not a time stamp: reading it by name gives a bool, false when the
// insert did not set it, so generic code must not expect a date. The key is recordUid, which
// leaves room for one entry per record; noting a second change means updating the first entry.
// updatedAt is required and is not filled in by the client.
#define TL_COLUMNS_PENDING_CHANGES(C) \
    C(recordUid,  Text,      Required, noDefault,         noExtra) \
    C(recordType, Text,      Required, noDefault,         noExtra) \
    C(updatedAt,  Timestamp, Required, noDefault,         noExtra) \
    C(deletedAt,  Flag,      NotNull,  sqlDefault(false), noExtra)

// With noInsertMode in the table list, the integrity check never reports an absent uid, account,
// day or balance; SQLite's NOT NULL constraints are what stop such an insert. The uid is not
// generated either, so the writer supplies it. Without a companion, rows go in through column maps
// or the owner's own statements.
#define TL_COLUMNS_BALANCE_CHECKPOINTS(C) \
    C(id,             Integer,   Key,      noDefault, noExtra) \
    C(uid,            Text,      Required, noDefault, noExtra) \
    C(accountId,      Integer,   Required, noDefault, references("accounts")) \
    C(asOfDate,       Day,       Required, noDefault, noExtra) \
    C(openingBalance, Decimal,   Required, noDefault, noExtra) \
    C(updatedAt,      Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,      Timestamp, Nullable, noDefault, noExtra)

// LIMIT is a keyword in SQL, so a clause written by hand must quote this column as "limit", as the
// generated statements do. The month is stored as a full Day, and nothing here forces it to the
// first of the month: the 1st and the 15th of May would be two different values, so writers and
// readers have to agree on one day.
#define TL_COLUMNS_BUDGET_LIMIT_HISTORY(C) \
    C(id,         Integer,   Key,      noDefault, noExtra) \
    C(categoryId, Integer,   Required, noDefault, references("categories")) \
    C(month,      Day,       Required, noDefault, noExtra) \
    C(limit,      Decimal,   Required, noDefault, noExtra) \
    C(uid,        Text,      Nullable, newUid,    noExtra) \
    C(updatedAt,  Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,  Timestamp, Nullable, noDefault, noExtra)

// A goal has its own portfolioId besides the one of its linked account, and nothing here keeps
// them equal. An insert that leaves it out files the goal under portfolio 1 even if the account
// belongs to portfolio 2, so the writer should set both together. The linked account and target
// amount are required, while the target date may be null.
#define TL_COLUMNS_GOALS(C) \
    C(id,              Integer,   Key,      noDefault,     noExtra) \
    C(portfolioId,     Integer,   NotNull,  sqlDefault(1), references("portfolios")) \
    C(name,            Text,      Required, noDefault,     noExtra) \
    C(type,            Integer,   Required, noDefault,     noExtra) \
    C(linkedAccountId, Integer,   Required, noDefault,     references("accounts")) \
    C(targetAmount,    Decimal,   Required, noDefault,     noExtra) \
    C(targetDate,      Day,       Nullable, noDefault,     noExtra) \
    C(uid,             Text,      Nullable, newUid,        noExtra) \
    C(updatedAt,       Timestamp, Nullable, now,           noExtra) \
    C(deletedAt,       Timestamp, Nullable, noDefault,     noExtra)

// The account is named by its uid as plain text, not through references("accounts"). SQLite
// therefore does not refuse a link whose account is absent, and code that follows the link looks
// the account up by uid and must cope with finding none. The link's own uid is a separate value
// that the client generates when it is absent.
#define TL_COLUMNS_BANK_FEED_LINKS(C) \
    C(id,             Integer,   Key,      noDefault, noExtra) \
    C(plaidItemId,    Text,      Required, noDefault, noExtra) \
    C(plaidAccountId, Text,      Required, noDefault, noExtra) \
    C(accountUid,     Text,      Required, noDefault, noExtra) \
    C(uid,            Text,      Nullable, newUid,    noExtra) \
    C(updatedAt,      Timestamp, Nullable, now,       noExtra) \
    C(deletedAt,      Timestamp, Nullable, noDefault, noExtra)

// The SQL name is set by hand because protected is a C++ keyword and cannot name a field or
// accessor; the derived name would have been is_protected. The two names are not interchangeable:
// fieldValue and indexOfField take "isProtected", while columnBySqlName and SQL clauses take
// "protected". A row inserted without the flag counts as protected.
#define TL_COLUMNS_DOCUMENT_PROTECTIONS(C) \
    C(id,          Integer,   Key,      noDefault,        noExtra) \
    C(deviceId,    Text,      Required, noDefault,        noExtra) \
    C(isProtected, Flag,      NotNull,  sqlDefault(true), columnName("protected")) \
    C(uid,         Text,      Nullable, newUid,           noExtra) \
    C(updatedAt,   Timestamp, Nullable, now,              noExtra) \
    C(deletedAt,   Timestamp, Nullable, noDefault,        noExtra)

// The two times use different units: stampMillis counts milliseconds and parkedAtSecs seconds, so
// one has to be scaled by 1000 before they are compared. Both are plain integers, hence no
// conversion happens on reading or in the JSON form. recordUid is the key, so a record is parked
// at most once. The table is unchecked: no integrity check precedes a write, which leaves the
// constraints of SQLite as the only guard.
#define TL_COLUMNS_SYNC_PENDING_APPLY(C) \
    C(recordUid,    Text,    Required, noDefault,     noExtra) \
    C(recordType,   Text,    Required, noDefault,     noExtra) \
    C(stampMillis,  Integer, Required, noDefault,     noExtra) \
    C(rowJson,      Text,    Required, noDefault,     noExtra) \
    C(reason,       Text,    Required, noDefault,     noExtra) \
    C(detail,       Text,    Nullable, noDefault,     noExtra) \
    C(attempts,     Integer, NotNull,  sqlDefault(0), noExtra) \
    C(parkedAtSecs, Integer, Required, noDefault,     noExtra)

// The key joins childUid and fkColumn, so one child can wait for several parents at once: a split
// lacking both its category and its transfer account takes two rows that differ in fkColumn.
// childTable is not part of the key, so this relies on uids being distinct across tables; the same
// uid and column name in two tables would collide.
#define TL_COLUMNS_SYNC_PENDING_RELINK(C) \
    C(childTable, Text, Required, noDefault, noExtra) \
    C(childUid,   Text, Required, noDefault, noExtra) \
    C(fkColumn,   Text, Required, noDefault, noExtra) \
    C(parentUid,  Text, Required, noDefault, noExtra)

// Replacements that a companion's copyWith takes: R(field).
#define TL_COPY_NONE(R)
// The client fills updatedAt on inserts, not on updates, so a changed copy has to bring its own
// time or the old one stays in the row. The same holds for an upsert that meets a conflict: it
// rewrites just the fields present in the values, and an absent updatedAt is not among them.
#define TL_COPY_STAMP(R) R(updatedAt)
// Every field named here must exist in the column list of each table that uses this set. Exchange
// rates, investment prices and budget limit history have all three; a table such as
// transaction_splits, which has no deletedAt, could not use it.
#define TL_COPY_UID_STAMP_DELETED(R) R(uid) R(updatedAt) R(deletedAt)
// The vehicle and the flag telling whether it was assigned automatically can be replaced in the
// same copy. Changing vehicleId alone would keep the old flag, which would then describe the
// previous choice.
#define TL_COPY_TRIPS(R) R(vehicleId) R(updatedAt) R(vehicleAutoAssigned)

// Companion fields beyond the declared columns: SQLite's implicit row id of
// the tables keyed by text.
#define TL_EXTRA_NONE(C)
// This takes the same form as a column entry so that companion code can expand it with the same
// macros, but it stands outside the column list and so gets no place in CREATE TABLE, in the
// select list or in Index. In an insert signature it is bit 63 and its value is bound last. When
// it is left out, SQLite picks the row id. Settings and pending changes use it, the two text-keyed
// tables that have a companion.
#define TL_EXTRA_ROWID(C) C(rowid, Integer, Nullable, noDefault, noExtra)

// The 34 tables in declaration order, which is also their creation order:
// T(Plural, Row, accessor, sql name, COLUMNS, key, integrity, alias,
//   companion, COPY, EXTRA)
//   key        idKey, or keyOf(field, ...) for a table-level PRIMARY KEY
//   integrity  checked, noInsertMode (no column reported missing), unchecked
//   alias      withAlias, or noAlias for tables never upserted by definition
//   companion  InsertForm (plain constructor and insert), PlainForm (plain
//              constructor only) or NoCompanion
#define TL_SCHEMA_TABLES(T) \
    T(Portfolios,             Portfolio,              portfolios,             "portfolios",              TL_COLUMNS_PORTFOLIOS,              idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Currencies,             Currency,               currencies,             "currencies",              TL_COLUMNS_CURRENCIES,              idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(ExchangeRates,          ExchangeRate,           exchangeRates,          "exchange_rates",          TL_COLUMNS_EXCHANGE_RATES,          idKey,                        checked,      withAlias, InsertForm,  TL_COPY_UID_STAMP_DELETED, TL_EXTRA_NONE) \
    T(Banks,                  Bank,                   banks,                  "banks",                   TL_COLUMNS_BANKS,                   idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(AccountGroups,          AccountGroup,           accountGroups,          "account_groups",          TL_COLUMNS_ACCOUNT_GROUPS,          idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Accounts,               Account,                accounts,               "accounts",                TL_COLUMNS_ACCOUNTS,                idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Categories,             Category,               categories,             "categories",              TL_COLUMNS_CATEGORIES,              idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Payees,                 Payee,                  payees,                 "payees",                  TL_COLUMNS_PAYEES,                  idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Transactions,           Transaction,            transactions,           "transactions",            TL_COLUMNS_TRANSACTIONS,            idKey,                        checked,      withAlias, InsertForm,  TL_COPY_STAMP,             TL_EXTRA_NONE) \
    T(TransactionSplits,      TransactionSplit,       transactionSplits,      "transaction_splits",      TL_COLUMNS_TRANSACTION_SPLITS,      idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(TransactionAttachments, TransactionAttachment,  transactionAttachments, "transaction_attachments", TL_COLUMNS_TRANSACTION_ATTACHMENTS, idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Tags,                   Tag,                    tags,                   "tags",                    TL_COLUMNS_TAGS,                    idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(TransactionTags,        TransactionTag,         transactionTags,        "transaction_tags",        TL_COLUMNS_TRANSACTION_TAGS,        idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Reconciliations,        Reconciliation,         reconciliations,        "reconciliations",         TL_COLUMNS_RECONCILIATIONS,         idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(ScheduledTransactions,  ScheduledTransaction,   scheduledTransactions,  "scheduled_transactions",  TL_COLUMNS_SCHEDULED_TRANSACTIONS,  idKey,                        checked,      withAlias, InsertForm,  TL_COPY_STAMP,             TL_EXTRA_NONE) \
    T(Investments,            Investment,             investments,            "investments",             TL_COLUMNS_INVESTMENTS,             idKey,                        checked,      withAlias, InsertForm,  TL_COPY_STAMP,             TL_EXTRA_NONE) \
    T(InvestmentPrices,       InvestmentPrice,        investmentPrices,       "investment_prices",       TL_COLUMNS_INVESTMENT_PRICES,       idKey,                        checked,      withAlias, InsertForm,  TL_COPY_UID_STAMP_DELETED, TL_EXTRA_NONE) \
    T(InvestmentTransactions, InvestmentTransaction,  investmentTransactions, "investment_transactions", TL_COLUMNS_INVESTMENT_TRANSACTIONS, idKey,                        checked,      withAlias, InsertForm,  TL_COPY_STAMP,             TL_EXTRA_NONE) \
    T(Settings,               Setting,                settings,               "settings",                TL_COLUMNS_SETTINGS,                keyOf("key"),                 checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_ROWID) \
    T(CategoryLearningRules,  CategoryLearningRule,   categoryLearningRules,  "category_learning_rules", TL_COLUMNS_CATEGORY_LEARNING_RULES, idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(SplitRecords,           SplitRecord,            splitRecords,           "split_records",           TL_COLUMNS_SPLIT_RECORDS,           idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Vehicles,               Vehicle,                vehicles,               "vehicles",                TL_COLUMNS_VEHICLES,                idKey,                        checked,      withAlias, PlainForm,   TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(MileageRates,           MileageRate,            mileageRates,           "mileage_rates",           TL_COLUMNS_MILEAGE_RATES,           idKey,                        checked,      withAlias, PlainForm,   TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Trips,                  Trip,                   trips,                  "trips",                   TL_COLUMNS_TRIPS,                   idKey,                        checked,      withAlias, PlainForm,   TL_COPY_TRIPS,             TL_EXTRA_NONE) \
    T(ClassificationRules,    ClassificationRule,     classificationRules,    "classification_rules",    TL_COLUMNS_CLASSIFICATION_RULES,    idKey,                        checked,      withAlias, PlainForm,   TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(Segments,               Segment,                segments,               "segments",                TL_COLUMNS_SEGMENTS,                keyOf("uid"),                 checked,      withAlias, NoCompanion, TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(PendingChanges,         PendingChange,          pendingChanges,         "pending_changes",         TL_COLUMNS_PENDING_CHANGES,         keyOf("recordUid"),           checked,      withAlias, PlainForm,   TL_COPY_NONE,              TL_EXTRA_ROWID) \
    T(BalanceCheckpoints,     BalanceCheckpoint,      balanceCheckpoints,     "balance_checkpoints",     TL_COLUMNS_BALANCE_CHECKPOINTS,     idKey,                        noInsertMode, noAlias,   NoCompanion, TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(BudgetLimitHistory,     BudgetLimitHistoryData, budgetLimitHistory,     "budget_limit_history",    TL_COLUMNS_BUDGET_LIMIT_HISTORY,    idKey,                        checked,      withAlias, InsertForm,  TL_COPY_UID_STAMP_DELETED, TL_EXTRA_NONE) \
    T(Goals,                  Goal,                   goals,                  "goals",                   TL_COLUMNS_GOALS,                   idKey,                        checked,      withAlias, InsertForm,  TL_COPY_STAMP,             TL_EXTRA_NONE) \
    T(BankFeedLinks,          BankFeedLink,           bankFeedLinks,          "bank_feed_links",         TL_COLUMNS_BANK_FEED_LINKS,         idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(DocumentProtections,    DocumentProtection,     documentProtections,    "document_protections",    TL_COLUMNS_DOCUMENT_PROTECTIONS,    idKey,                        checked,      withAlias, InsertForm,  TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(SyncPendingApply,       SyncPendingApplyData,   syncPendingApply,       "sync_pending_apply",      TL_COLUMNS_SYNC_PENDING_APPLY,      keyOf("recordUid"),           unchecked,    noAlias,   NoCompanion, TL_COPY_NONE,              TL_EXTRA_NONE) \
    T(SyncPendingRelink,      SyncPendingRelinkData,  syncPendingRelink,      "sync_pending_relink",     TL_COLUMNS_SYNC_PENDING_RELINK,     keyOf("childUid", "fkColumn"), unchecked,   noAlias,   NoCompanion, TL_COPY_NONE,              TL_EXTRA_NONE)

// clang-format on
