#pragma once

#include "tl_design/icons.h"

#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

namespace tl::design {

// One control painted at the end (or, for `leading`, the start) of a row:
// an icon button with an accessible label, or a text button.
struct RowButton {
    QString id;
    QString label; // tooltip and accessible label; the text of a text button
    std::optional<IconName> icon = std::nullopt; // none: a text button
    bool errorTone = false;
    bool primaryTone = false; // an icon that calls for attention
    // A disabled control keeps its place, drawn in the outline colour; the
    // mouse and the keys pass it by.
    bool enabled = true;
    bool operator==(const RowButton &) const = default;
};

// A figure drawn before a row's trailing controls: its text and, when
// `bar` is set, a thin bar under it filled to `fraction` (clamped to 0..1);
// `over` draws both in the error colour.
struct RowGauge {
    QString text;
    // A second line under the text (a due date under an amount); `over`
    // then marks the caption, not the text.
    QString caption = {};
    // The text's colour; none: the on-surface colour.
    std::optional<QRgb> tone = std::nullopt;
    double fraction = 0;
    bool bar = false;
    bool over = false;
    int width = 150;
    // Room kept between the figure and the row's controls, so that figures
    // of rows with fewer controls line up with the others.
    int reserve = 0;
    bool operator==(const RowGauge &) const = default;
};

// A round badge before the title: an icon on one of the theme's container
// colours, so the kind of a row reads at a glance.
struct RowBadge {
    enum class Tone { primary, secondary, error };
    IconName icon = IconName::info;
    Tone tone = Tone::secondary;
    bool operator==(const RowBadge &) const = default;
};

// What a row model gives the painted rows, besides Qt::DisplayRole (title).
enum RowRole {
    rowSubtitleRole = Qt::UserRole + 40, // QString, may be empty; "\n" starts another line
    rowMutedRole, // bool: drawn in the outline colour
    rowSelectedRole, // bool: drawn in the selected look
    rowLeadingRole, // QVariant of RowButton, or invalid
    rowButtonsRole, // QVariant of std::vector<RowButton>
    rowIndentRole, // int: logical pixels before the leading control
    rowGaugeRole, // QVariant of RowGauge, or invalid
    rowStrongRole, // bool: the title in the title style
    rowSwatchRole, // QRgb: a filled circle in that colour before the title
    rowBadgeRole, // QVariant of RowBadge, or invalid
};

// A list whose rows carry painted controls: one model row per entry, no
// widget per row. The mouse presses a control where it is drawn; from the
// keyboard, Left and Right move between the current row's controls and
// Return, Enter or Space presses the one in focus (the row itself when none).
// A control's label is its tooltip and, while the keys are on it, the
// list's accessible description.
class ActionListView : public QListView {
    Q_OBJECT
public:
    explicit ActionListView(QWidget *parent = nullptr);

    // The control under a point of the viewport, if any.
    [[nodiscard]] std::optional<RowButton> buttonAt(const QPoint &viewportPos) const;
    // The rectangle of a row's control in viewport coordinates.
    [[nodiscard]] QRect buttonRect(const QModelIndex &index, const QString &id) const;
    // The control the keys are on in the current row: -1 the leading one,
    // 0.. the trailing ones, none the row itself.
    [[nodiscard]] std::optional<int> focusedButton() const { return m_focusedButton; }

Q_SIGNALS:
    void buttonPressed(int row, const QString &id);
    void rowPressed(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend class ActionRowDelegate;
    void announceFocusedButton();
    std::optional<int> m_focusedButton;
};

} // namespace tl::design

Q_DECLARE_METATYPE(tl::design::RowButton)
Q_DECLARE_METATYPE(tl::design::RowGauge)
Q_DECLARE_METATYPE(tl::design::RowBadge)
Q_DECLARE_METATYPE(std::vector<tl::design::RowButton>)
