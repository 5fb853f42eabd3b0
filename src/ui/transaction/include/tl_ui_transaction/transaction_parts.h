#pragma once

#include <QColor>
#include <QIcon>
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

// Shows the problem in a field's error line (design::fieldErrorLine), or hides it.
void showFieldProblem(QLabel *label, const std::optional<QString> &text);

// The date picker's settings for the user's date order.
[[nodiscard]] design::DatePickerSettings datePickerSettings(const AtelioDateFormat &format);

} // namespace tl::ui
