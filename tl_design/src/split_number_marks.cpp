/*
 * Holds the number marks for a part of the object tree and lets objects below find the nearest
 * ones.
 */
#include "tl_design/split_number_marks.h"

#include "tl_core/money/amount_text.h"

namespace tl::design {

SplitNumberMarks::SplitNumberMarks(QObject *owner)
    : QObject(owner)
{
}

void SplitNumberMarks::setMarks(const NumberMarks &marks)
{
    // The second test builds a parser still lacking for a decimal comma, even if the marks are
    // equal; changed is then not emitted.
    if (marks == m_marks && (m_parser != nullptr) == (marks.decimal == QStringLiteral(",")))
        return;
    const bool differs = marks != m_marks;
    m_marks = marks;
    if (marks.decimal == QStringLiteral(","))
        m_parser = [marks](const QString &text) { return parseAmount(text, marks); };
    else
        m_parser = nullptr;
    if (differs)
        Q_EMIT changed();
}

// Searches the direct children of each ancestor, starting at the context itself, so inner marks
// win over outer ones.
const SplitNumberMarks *splitNumberMarks(const QObject *context)
{
    for (const QObject *node = context; node; node = node->parent()) {
        for (const QObject *child : node->children()) {
            if (const auto *marks = dynamic_cast<const SplitNumberMarks *>(child))
                return marks;
        }
    }
    return nullptr;
}

} // namespace tl::design
