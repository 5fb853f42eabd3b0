#pragma once

#include "tl_core/money/currency_info.h"

#include <QComboBox>
#include <QList>
#include <QString>

#include <optional>

namespace tl::design {

// The currency field: every world currency, then the document's other codes.
class CurrencyPickerField final : public QComboBox {
    Q_OBJECT
public:
    struct Entry {
        QString code;
        QString label;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    // The 154 world currencies as "EUR — Euro", then each document code the
    // table lacks, once, labelled by its name when it has one.
    [[nodiscard]] static QList<Entry> entriesFor(const QList<CurrencyInfo> &currencies);

    CurrencyPickerField(QString value, QList<CurrencyInfo> currencies,
        std::optional<QString> emptyChoiceLabel = {}, QWidget *parent = nullptr);
    [[nodiscard]] QString code() const;
    void setCurrencies(const QList<CurrencyInfo> &currencies);

Q_SIGNALS:
    void codeChosen(const QString &code);

private:
    void fill(const QList<CurrencyInfo> &currencies);
    std::optional<QString> m_emptyChoice;
};

} // namespace tl::design
