#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
class SettingsCells;
namespace design {
class InlineFailure;
}
} // namespace tl

namespace tl::ui {

// The 16 custom accents, opaque ARGB, in swatch order.
[[nodiscard]] const std::array<std::uint32_t, 16> &customAccentColors();

// A typed accent: white space at both ends and every hash sign dropped, then
// six hex digits (made opaque) or eight (alpha first). An accent that is
// not fully opaque is refused, as the scheme drawn from it would be.
[[nodiscard]] std::optional<std::uint32_t> parseHexAccent(const QString &text);
// A hash sign and six upper-case hex digits: the red, green and blue bytes.
[[nodiscard]] QString hexAccentText(std::uint32_t argb);

// A circle of one colour, with an optional label under it; drawn checked
// when selected.
class Swatch final : public QAbstractButton {
    Q_OBJECT
public:
    Swatch(QColor color, const QString &label, const QString &accessibleName, QWidget *parent = nullptr);
    [[nodiscard]] QColor color() const { return m_color; }
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QString m_label;
    bool m_selected = false;
};

// The hex accent field and its Apply button; Enter in the field applies too.
class HexAccentField final : public QWidget {
    Q_OBJECT
public:
    HexAccentField(std::optional<std::uint32_t> initial, std::function<void(std::uint32_t)> onApply,
        QWidget *parent = nullptr);
    // The error shown under the field; none while there is none.
    [[nodiscard]] std::optional<QString> error() const;
    void apply();

private:
    std::function<void(std::uint32_t)> m_onApply;
    QLineEdit *m_field;
    QPushButton *m_apply;
    design::InlineFailure *m_error;
    std::optional<QString> m_errorText;
};

// The first settings tab: language, light or dark, the date and number
// formats, the accent (a preset, a custom swatch or a hex value), the
// colour-blind palette and a live preview. Every choice goes to its
// controller in the settings cells, which must outlive the tab.
class AppearanceTab final : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceTab(SettingsCells &settings, QWidget *parent = nullptr);

    [[nodiscard]] const QList<Swatch *> &presetSwatches() const { return m_presets; }
    [[nodiscard]] const QList<Swatch *> &customSwatches() const { return m_customs; }

private:
    void showChoice();
    void showPreview();

    SettingsCells &m_settings;
    QButtonGroup *m_modes = nullptr;
    QComboBox *m_dateFormat = nullptr;
    QLabel *m_dateLine = nullptr;
    QComboBox *m_numberFormat = nullptr;
    QLabel *m_numberLine = nullptr;
    QList<Swatch *> m_presets;
    QList<Swatch *> m_customs;
    HexAccentField *m_hex = nullptr;
    QCheckBox *m_colorblind = nullptr;
    QWidget *m_preview = nullptr;
};

} // namespace tl::ui
