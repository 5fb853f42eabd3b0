/*
 * Shows tags as checkable chips in a wrapping row that ends with the "New tag" button. present()
 * brings in the tags and the selection; a click on a chip works out the next selection from
 * m_selected and sends the whole set out through selectionChanged(). The "tagId" property ties a
 * chip to its tag, both for the lookup and when the ticks are set.
 */
#include "transaction_tags_field.h"

#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_ui_transaction/transaction_parts.h"

#include <QSignalBlocker>
#include <QToolButton>

namespace tl::ui {

TransactionTagsField::TransactionTagsField(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transaction-tags"));
    auto *flow = new design::FlowLayout(this, 8);
    m_create = new QToolButton(this);
    m_create->setObjectName(QStringLiteral("tag-new"));
    m_create->setText(l10n(this).registerTxnNewTag());
    m_create->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_create->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    connect(m_create, &QToolButton::clicked, this, &TransactionTagsField::newTagRequested);
    flow->addWidget(m_create);
}

// Gives null when no current chip carries the id.
QToolButton *TransactionTagsField::chip(std::int64_t tagId) const
{
    for (QToolButton *c : m_chips)
        if (c->property("tagId").toLongLong() == tagId)
            return c;
    return nullptr;
}

// A new selection alone only changes the ticks; the chips are made again when the list of tags
// differs from the last one.
void TransactionTagsField::present(const QList<EditorTag> &tags, const QSet<std::int64_t> &selected)
{
    m_selected = selected;
    if (tags != m_tags) {
        m_tags = tags;
        for (QToolButton *old : std::as_const(m_chips))
            design::retireWidget(old);
        m_chips.clear();
        QLayout *flow = layout();
        // Taken out here and added after the new chips, so that the button stays last.
        flow->removeWidget(m_create);
        for (const EditorTag &tag : m_tags) {
            auto *c = new QToolButton(this);
            c->setObjectName(QStringLiteral("tag-chip-%1").arg(tag.id));
            c->setProperty("tagId", QVariant::fromValue<qlonglong>(tag.id));
            c->setText(tag.name);
            c->setCheckable(true);
            c->setProperty("buttonStyle", QStringLiteral("chip"));
            c->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            c->setIcon(tagDot(QColor::fromRgba(tag.color)));
            connect(c, &QToolButton::toggled, this, [this, id = tag.id](bool on) {
                // With {1} selected, ticking 3 sends {1, 3}. m_selected is updated before the
                // signal, so a second click builds on the first even if present() hasn't been
                // called in between.
                QSet<std::int64_t> next = m_selected;
                if (on)
                    next.insert(id);
                else
                    next.remove(id);
                m_selected = next;
                Q_EMIT selectionChanged(next);
            });
            flow->addWidget(c);
            m_chips << c;
        }
        flow->addWidget(m_create);
        // Tab goes through the chips in reading order, then to "New tag".
        QWidget *previous = nullptr;
        for (QToolButton *c : std::as_const(m_chips)) {
            if (previous)
                setTabOrder(previous, c);
            previous = c;
        }
        if (previous)
            setTabOrder(previous, m_create);
    }
    for (QToolButton *c : std::as_const(m_chips)) {
        // setChecked() would otherwise fire toggled and report a selection the user didn't make.
        // The blocker ends with each pass of the loop.
        const QSignalBlocker quiet(c);
        c->setChecked(m_selected.contains(c->property("tagId").toLongLong()));
    }
}

} // namespace tl::ui
