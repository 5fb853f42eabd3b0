#pragma once

#include <QColor>
#include <QIcon>
#include <QLayout>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tl {
class AtelioDateFormat;
}
namespace tl::design {
struct DatePickerSettings;
}

// The small pieces the transaction and reconcile dialogs share.
namespace tl::ui {

// Lays its items out left to right, wrapping to a new line when one is full.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget *parent, int spacing);
    ~FlowLayout() override;
    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    [[nodiscard]] QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_spacing;
};

// The filled circle in front of a tag's name.
[[nodiscard]] QIcon tagDot(const QColor &color);

// The 28 by 28 picture in front of an attachment: the picture itself for an
// image whose file is known, the broken-image mark when it cannot be read,
// the document mark for a PDF, the file mark otherwise.
[[nodiscard]] QPixmap attachmentPicture(
    const QString &fileName, const std::optional<QString> &fullPath, const QWidget *colorsOf);

// One attachment: its picture, its name cut to one line, Open and Remove.
class AttachmentRow : public QWidget {
    Q_OBJECT
public:
    AttachmentRow(const QPixmap &picture, const QString &label, QWidget *parent = nullptr);
    [[nodiscard]] QToolButton *openButton() const noexcept { return m_open; }
    [[nodiscard]] QToolButton *removeButton() const noexcept { return m_remove; }
    [[nodiscard]] QString label() const;

private:
    QLabel *m_text;
    QToolButton *m_open;
    QToolButton *m_remove;
};

// Opens a file in the system's program when its type is one of the known
// picture and document types; anything else is shown in its folder after
// the user agrees, so no program or script is started by a click.
void openAttachmentFile(QWidget *parent, const QString &fullPath, const QString &fileName);

// The currency symbol and a space in front of an amount field's text, as a
// part of the field; an empty symbol (styles still loading) shows none.
void setAmountPrefix(QLineEdit *field, const QString &symbol);

// Text in a colour of the theme that the style sheet has no tone for (the
// income colour); set only when it changes, so no repolish comes round again.
void setTextColor(QLabel *label, QRgb color);

// The date picker's settings for the user's date order.
[[nodiscard]] design::DatePickerSettings datePickerSettings(const AtelioDateFormat &format);

} // namespace tl::ui
