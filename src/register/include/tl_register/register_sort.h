#pragma once

#include "tl_register/register_rows.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl::reg {

// The ten columns the user may sort by, show or hide, in grid order.
[[nodiscard]] const QStringList &userColumnIds();
[[nodiscard]] bool isUserColumnId(const QString &id);

// One sort for every register of the document; date ascending is the
// register's own order and sorts nothing.
struct RegisterSort {
    QString field = QStringLiteral("date");
    bool ascending = true;

    [[nodiscard]] bool isChronological() const { return field == QLatin1String("date") && ascending; }
    // {"field":"payee","ascending":false}
    [[nodiscard]] QString toJson() const;
    // Anything that is not such an object naming a user column gives the default.
    [[nodiscard]] static RegisterSort fromJson(const std::optional<QString> &text);
    // RegisterSort(payee, descending)
    [[nodiscard]] QString toString() const;
    friend bool operator==(const RegisterSort &, const RegisterSort &) = default;
};

// The rows in the sort's order: by the column's key, then date, then id;
// descending reverses the whole list. Keys are made once per row.
[[nodiscard]] RegisterRows sortRegisterRows(const RegisterRows &rows, const RegisterSort &sort);
// The same order as the rows' indices in `rows`, for a grid that reads them in place.
[[nodiscard]] RowPlaces registerSortOrder(const RegisterRows &rows, const RegisterSort &sort);
// The order registerSortOrder(after, sort) gives, worked out from `beforeOrder`,
// the one it gave for `before`, when both lists are in register order: the
// rows `after` still holds with the same keys keep their order, the others
// are placed among them by binary search. A sort by balance, or a change of
// much of the list, is sorted afresh.
[[nodiscard]] RowPlaces registerSortOrderAfter(const RegisterRows &before, const RowPlaces &beforeOrder,
    const RegisterRows &after, const RegisterSort &sort);

// Which columns show and whether they fill the window, for every register of
// the document. A column without an entry follows its default.
struct RegisterColumnPrefs {
    QList<std::pair<QString, bool>> shown; // insertion order
    bool fitColumnsToWindow = false;

    [[nodiscard]] std::optional<bool> shownEntry(const QString &id) const;
    [[nodiscard]] bool hidden(const QString &id, bool defaultHidden) const;
    [[nodiscard]] RegisterColumnPrefs withShown(const QString &id, bool show) const;
    [[nodiscard]] RegisterColumnPrefs withFitColumns(bool fit) const;
    // Compact JSON: one boolean member per entry, then "fitColumnsToWindow":true when on.
    [[nodiscard]] QString toJson() const;
    // Never fails: what is not an object gives the default; members that are
    // no user column or no boolean are skipped.
    [[nodiscard]] static RegisterColumnPrefs fromJson(const std::optional<QString> &text);
    friend bool operator==(const RegisterColumnPrefs &, const RegisterColumnPrefs &) = default;
};

// Only "num" starts hidden.
[[nodiscard]] bool columnHiddenByDefault(const QString &id);

} // namespace tl::reg
