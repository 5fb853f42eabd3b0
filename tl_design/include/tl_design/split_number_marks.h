#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tl::design {

// Reads an amount as the user typed it.
using AmountParser = std::function<std::optional<Decimal>(const QString &)>;

// The user's number marks for the screens below an object, and an amount
// parser when the decimal mark is a comma (screens that read amounts with
// point-decimal habits need one then). The root puts one on its top object;
// screens find it through splitNumberMarks().
class SplitNumberMarks final : public QObject {
    Q_OBJECT
public:
    explicit SplitNumberMarks(QObject *owner);

    [[nodiscard]] const NumberMarks &marks() const noexcept { return m_marks; }
    // None while the decimal mark is not a comma.
    [[nodiscard]] const AmountParser &amountParser() const noexcept { return m_parser; }
    // Tells `changed` only when the decimal or the group mark differs.
    void setMarks(const NumberMarks &marks);

Q_SIGNALS:
    void changed();

private:
    NumberMarks m_marks;
    AmountParser m_parser;
};

// The nearest marks at or above context; none outside any.
[[nodiscard]] const SplitNumberMarks *splitNumberMarks(const QObject *context);

} // namespace tl::design
