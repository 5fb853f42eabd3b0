/*
 * Small parts for the transaction dialog: error lines, a currency prefix laid inside an amount
 * field, tag dots, attachment pictures and rows, the opening of an attachment, and date picker
 * settings. The free functions keep no state of their own. What must last between calls lives in
 * the widgets: the prefix label is a named child of its field and is found again by that name, and
 * an attachment row keeps its full label as a property.
 */
#include "tl_ui_transaction/transaction_parts.h"

#include "tl_design/confirm.h"
#include "tl_design/date_picker.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/transaction_editor.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QUrl>

namespace tl::ui {

namespace {

// Lays the label over the field and pushes the field's text right by the label's width. A prefix
// 30 pixels wide covers x 8 to 38 and sets a left margin of 30; an empty one gives width 0, so the
// margin is given back.
void placePrefix(QLineEdit *field, QLabel *prefix)
{
    const QString text = prefix->text();
    const int width = text.isEmpty() ? 0 : prefix->fontMetrics().horizontalAdvance(text);
    prefix->setGeometry(8, 0, width, field->height());
    field->setTextMargins(width, 0, 0, 0);
}

// Keeps the prefix at the field's leading edge, centred, as the field resizes.
class PrefixPlacer final : public QObject {
public:
    // The label owns this object and the field owns the label, so the filter goes when they go and
    // needs no delete.
    PrefixPlacer(QLineEdit *field, QLabel *prefix)
        : QObject(prefix)
        , m_field(field)
        , m_prefix(prefix)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_field && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
            placePrefix(m_field, m_prefix);
        // False lets the field handle the event as well; this filter only watches.
        return false;
    }

private:
    QLineEdit *m_field;
    QLabel *m_prefix;
};

} // namespace

// No value hides the label. A value that is present shows it, even when the string is empty.
void showFieldProblem(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

void setTextColor(QLabel *label, QRgb color)
{
    design::paintText(label, color);
}

// May be called at each redraw: the label is made on the first symbol that isn't empty and reused
// afterwards. "$" becomes "$ ", and an empty symbol hides an existing label or, with none yet,
// does nothing.
void setAmountPrefix(QLineEdit *field, const QString &symbol)
{
    const QString text = symbol.isEmpty() ? QString() : symbol + QLatin1Char(' ');
    auto *prefix = field->findChild<QLabel *>(QStringLiteral("amount-prefix"), Qt::FindDirectChildrenOnly);
    if (!prefix) {
        if (text.isEmpty())
            return;
        prefix = new QLabel(field);
        prefix->setObjectName(QStringLiteral("amount-prefix"));
        prefix->setProperty("tone", QStringLiteral("variant"));
        // A click on the prefix must reach the field under it and place the cursor.
        prefix->setAttribute(Qt::WA_TransparentForMouseEvents);
        prefix->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        // The label has no background of its own: the field's shows through.
        prefix->setAutoFillBackground(false);
        design::seeThrough(prefix);
        new PrefixPlacer(field, prefix);
    }
    if (prefix->text() == text)
        return;
    prefix->setText(text);
    // A child made after its parent was shown stays hidden until it is shown explicitly, so this
    // is needed for a new label too.
    prefix->setVisible(!text.isEmpty());
    placePrefix(field, prefix);
}

QIcon tagDot(const QColor &color)
{
    QPixmap dot(32, 32);
    // A new pixmap holds undefined pixels, so the corners around the disc have to be cleared
    // first.
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 32, 32));
    return QIcon(dot);
}

// Gives a picture 28 units wide. An image with a path becomes a rounded thumbnail, or a warning
// icon if it can't be read; a PDF gets the document icon; the rest, an image without a path
// included, gets the receipt.
QPixmap attachmentPicture(const QString &fileName, const std::optional<QString> &fullPath, const QWidget *colorsOf)
{
    constexpr int side = 28;
    const QString type = TransactionEditor::mimeTypeOf(fileName);
    const QColor ink = QColor::fromRgba(design::schemeOf(colorsOf).onSurfaceVariant);
    if (type.startsWith(QStringLiteral("image/")) && fullPath) {
        QImageReader reader(*fullPath);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Decodes straight to a size that just covers 56 by 56: 400 by 200 becomes 112 by 56. When
        // the reader can't tell the size beforehand, the image is read at full size.
        if (size.isValid())
            reader.setScaledSize(size.scaled(side * 2, side * 2, Qt::KeepAspectRatioByExpanding));
        const QImage image = reader.read();
        if (image.isNull())
            return design::icon(design::IconName::warning, ink).pixmap(side, side);
        QPixmap out(side * 2, side * 2);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath round;
        round.addRoundedRect(QRectF(0, 0, side * 2, side * 2), 8, 8);
        p.setClipPath(round);
        // Cuts the middle square: an image 112 by 56 is cut from x = (112 - 56) / 2 = 28 and y =
        // 0.
        const QImage cut = image.copy(QRect((image.width() - side * 2) / 2, (image.height() - side * 2) / 2, side * 2, side * 2));
        p.drawImage(QPoint(0, 0), cut);
        // Makes the 56 pixels count as 28 units, sharp on dense screens. It is set after drawing
        // because the coordinates above are in real pixels.
        out.setDevicePixelRatio(2);
        return out;
    }
    if (type == QStringLiteral("application/pdf"))
        return design::icon(design::IconName::document, ink).pixmap(side, side);
    return design::icon(design::IconName::receipt, ink).pixmap(side, side);
}

AttachmentRow::AttachmentRow(const QPixmap &picture, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel(this))
    , m_open(new QToolButton(this))
    , m_remove(new QToolButton(this))
{
    const AppLocalizations &t = l10n(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("attachment-picture"));
    icon->setFixedSize(28, 28);
    icon->setPixmap(picture);
    icon->setScaledContents(true);
    row->addWidget(icon);
    // The shown text is cut at 300 pixels, so the whole label goes into the tooltip and the
    // property that label() reads.
    m_text->setText(fontMetrics().elidedText(label, Qt::ElideRight, 300));
    m_text->setToolTip(label);
    m_text->setProperty("fullText", label);
    row->addWidget(m_text, 1);
    const QColor ink = QColor::fromRgba(design::schemeOf(parent).onSurfaceVariant);
    m_open->setObjectName(QStringLiteral("attachment-open"));
    m_open->setToolTip(t.registerTxnOpen());
    m_open->setAccessibleName(t.registerTxnOpen());
    m_open->setIcon(design::icon(design::IconName::visibility, ink));
    row->addWidget(m_open);
    m_remove->setObjectName(QStringLiteral("attachment-remove"));
    m_remove->setToolTip(t.registerTxnRemove());
    m_remove->setAccessibleName(t.registerTxnRemove());
    m_remove->setIcon(design::icon(design::IconName::close, ink));
    row->addWidget(m_remove);
}

QString AttachmentRow::label() const
{
    return m_text->property("fullText").toString();
}

namespace {

// The folder is taken by value because the coroutine is suspended while the question is open, and
// a reference could dangle by then.
QCoro::Task<void> offerShowInFolder(QWidget *parent, QString folder)
{
    const AppLocalizations &t = l10n(parent);
    auto asking = design::confirm(parent,
        {.text = t.registerTxnShowInFolderQuestion(),
            .title = t.registerTxnOpen(),
            .confirmLabel = t.registerTxnOpen()});
    if (co_await asking)
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

// The file name decides the way and the full path gives the target. A name that opensDirectly()
// turns down leads to a question, and a yes opens the folder, not the file.
void openAttachmentFile(QWidget *parent, const QString &fullPath, const QString &fileName)
{
    if (opensDirectly(fileName)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(fullPath));
        return;
    }
    design::run(parent, offerShowInFolder(parent, QFileInfo(fullPath).absolutePath()));
}

design::DatePickerSettings datePickerSettings(const AtelioDateFormat &format)
{
    // The lambda holds its own copy of the format, since the settings may outlive the caller's
    // reference.
    return design::typedDateSettings(
        dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
}

} // namespace tl::ui
