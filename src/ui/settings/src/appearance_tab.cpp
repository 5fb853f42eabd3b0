/*
 * Builds the settings tab for language, light or dark mode, date and number formats, accent colour
 * and colour-blind palette, with a sample of the resulting theme. The controls write a person's
 * choice straight into the settings cells. The bindings made at the end of the tab's constructor
 * answer changes in those cells by calling showChoice, which reads the values back into the
 * controls, and, for the theme and the number marks, showPreview. The cells therefore hold the
 * state and the widgets mirror it, so refreshing a control must not count as a new choice. The
 * language box and the text of the hex field are the exceptions: they are filled once, at
 * construction.
 */
#include "tl_ui_settings/appearance_tab.h"

#include "settings_parts.h"

#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/settings_cells.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

using namespace settings_parts;

namespace {

// The circle's diameter; sizeHint and paintEvent both build on it, so a change here moves the
// label and the check mark too.
constexpr int kSwatchCircle = 40;
constexpr int kSwatchLabelWidth = 64;

// Light and dark answer for themselves; system has no brightness of its own and takes that of the
// scheme the widget is drawn in.
design::Brightness brightnessOf(ThemeMode mode, const QWidget *widget)
{
    switch (mode) {
    case ThemeMode::light:
        return design::Brightness::light;
    case ThemeMode::dark:
        return design::Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return design::schemeOf(widget).brightness;
}

// A custom accent wins over the preset, whose id is looked up only when there is none.
QRgb accentOf(const ThemeChoice &choice)
{
    return choice.customAccent ? QRgb(*choice.customAccent) : design::presetById(choice.presetId).accent;
}

} // namespace

// The order shows: the tab numbers the swatches from it, so the first colour becomes
// "settings-custom-1" and is announced with the number 1. Inserting a colour in the middle
// renumbers those after it.
const std::array<std::uint32_t, 16> &customAccentColors()
{
    static const std::array<std::uint32_t, 16> colors {0xFFEF4444, 0xFFF97316, 0xFFF59E0B, 0xFFEAB308,
        0xFF84CC16, 0xFF22C55E, 0xFF10B981, 0xFF14B8A6, 0xFF06B6D4, 0xFF3B82F6, 0xFF6366F1, 0xFF8B5CF6,
        0xFFA855F7, 0xFFEC4899, 0xFFF43F5E, 0xFF64748B};
    return colors;
}

// Reads a typed colour as opaque ARGB, or gives none. " #3b82f6 " is trimmed, loses its "#", gets
// FF in front and comes back as 0xFF3B82F6. The three-digit short form is refused, as is empty
// text.
std::optional<std::uint32_t> parseHexAccent(const QString &text)
{
    QString digits = text.trimmed();
    // Takes out each "#" wherever it stands, not just a leading one.
    digits.remove(QLatin1Char('#'));
    // Six digits carry no alpha, so full opacity is put in front; eight are read with the alpha
    // first, as QRgb has it.
    if (digits.size() == 6)
        digits.prepend(QStringLiteral("FF"));
    if (digits.size() != 8)
        return std::nullopt;
    // isDigit is also true for digits of other scripts, so passing this loop does not yet prove a
    // hexadecimal number; the ok flag below still has to be checked.
    for (const QChar c : digits)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return std::nullopt;
    bool ok = false;
    // Eight hexadecimal digits fill 32 bits exactly, so the value cannot overflow.
    const std::uint32_t value = digits.toUInt(&ok, 16);
    // A see-through accent would give a scheme whose colours are not the ones drawn.
    if (!ok || (value >> 24) != 0xFF)
        return std::nullopt;
    return value;
}

// The inverse of parseHexAccent for opaque colours: the alpha is masked off and zeros pad the rest
// to six digits. 0xFF06B6D4 gives "#06B6D4"; unpadded it would be "#6B6D4", which parseHexAccent
// refuses for its length.
QString hexAccentText(std::uint32_t argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// ---- swatch -----------------------------------------------------------------------

Swatch::Swatch(QColor color, const QString &label, const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
    , m_label(label)
{
    // The preset swatches pass no name of their own and are announced by their label; the custom
    // ones have no label, so the name is all that a screen reader or the tooltip can give.
    setAccessibleName(accessibleName.isEmpty() ? label : accessibleName);
    setToolTip(accessibleName.isEmpty() ? label : accessibleName);
    // Lets Tab as well as a click reach the swatch; paintEvent then has to show the focus itself,
    // since it draws the whole button.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void Swatch::setSelected(bool selected)
{
    // showChoice calls this for every swatch on each refresh, so an unchanged one returns before
    // asking for a repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

namespace {

// The label's font, 0.85 of the widget's: 10 pt becomes 8.5 pt. sizeHint measures with it and
// paintEvent draws with it, and the two must agree or names would be cut in a swatch of its hinted
// size.
QFont labelFont(const QFont &base)
{
    QFont small = base;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

} // namespace

QSize Swatch::sizeHint() const
{
    // Without a label the swatch is a square of 46: the circle of 40 and 3 on each side.
    if (m_label.isEmpty())
        return {kSwatchCircle + 6, kSwatchCircle + 6};
    // Wide enough for the whole name: a theme cut to "Royal & G…" is not one a person can find again.
    const QFontMetrics metrics(labelFont(font()));
    // The label's width plus 8, but at least 64: a name 90 wide asks for 98, one 30 wide still
    // gets 64, which keeps short names evenly spaced.
    const int width = std::max(kSwatchLabelWidth, metrics.horizontalAdvance(m_label) + 8);
    // The line height comes from the full-size font although the label is drawn smaller, which
    // leaves the text some room below.
    return {width, kSwatchCircle + 6 + fontMetrics().height() + 4};
}

void Swatch::paintEvent(QPaintEvent *)
{
    const design::ColorScheme scheme = design::schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred across the width and 3 from the top, which matches the 6 that sizeHint adds to the
    // circle.
    const QRectF circle((width() - kSwatchCircle) / 2.0, 3, kSwatchCircle, kSwatchCircle);
    p.setBrush(m_color);
    const int border = m_selected ? 3 : 1;
    p.setPen(QPen(QColor::fromRgba(m_selected ? scheme.onSurface : scheme.outlineVariant), border));
    // A pen is centred on the outline it follows, so the ellipse shrinks by half the border. With
    // the selected border of 3 it moves in by 1.5, and the swatch keeps its outer size of 40 when
    // selected.
    p.drawEllipse(circle.adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0));
    if (hasFocus()) {
        // The brush still holds the swatch's colour; left set, the larger ring would be filled and
        // cover the border just drawn.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        p.drawEllipse(circle.adjusted(-2.5, -2.5, 2.5, 2.5));
    }
    if (m_selected) {
        // White where it has enough contrast on the swatch, else black, as on the yellow
        // 0xFFEAB308.
        const QColor mark = design::meetsAA(qRgb(255, 255, 255), m_color.rgba()) ? Qt::white : Qt::black;
        // An inset of 10 on each side leaves the check mark 20 by 20 in the middle.
        design::icon(design::IconName::check, mark).paint(&p, circle.adjusted(10, 10, -10, -10).toRect());
    }
    if (!m_label.isEmpty()) {
        p.setPen(QColor::fromRgba(scheme.onSurface));
        const QFont small = labelFont(font());
        p.setFont(small);
        const QRect text(0, int(circle.bottom()) + 4, width(), height() - int(circle.bottom()) - 4);
        // At the hinted width the name fits whole; the ellipsis appears only when a layout gives
        // the swatch less.
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
            QFontMetrics(small).elidedText(m_label, Qt::ElideRight, width()));
    }
}

// ---- hex accent field ---------------------------------------------------------------

HexAccentField::HexAccentField(
    std::optional<std::uint32_t> initial, std::function<void(std::uint32_t)> onApply, QWidget *parent)
    : QWidget(parent)
    , m_onApply(std::move(onApply))
    , m_field(new QLineEdit(this))
    , m_apply(new QPushButton(this))
    , m_error(new design::InlineFailure(this))
{
    const AppLocalizations &texts = l10n(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(texts.settingsHexAccentLabel(), this);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setBuddy(m_field);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field->setObjectName(QStringLiteral("settings-hex-accent"));
    m_field->setPlaceholderText(texts.settingsHexAccentHint());
    m_field->setAccessibleName(texts.settingsHexAccentLabel());
    m_field->setMaximumWidth(200);
    m_field->addAction(
        design::icon(design::IconName::tag, QColor::fromRgba(design::schemeOf(parent).outline)),
        QLineEdit::LeadingPosition);
    // With no custom accent in use the field starts empty and shows its placeholder.
    if (initial)
        m_field->setText(hexAccentText(*initial));
    m_apply->setObjectName(QStringLiteral("settings-hex-accent-apply"));
    m_apply->setText(texts.settingsHexAccentApply());
    m_apply->setProperty("buttonStyle", QStringLiteral("tonal"));
    row->addWidget(m_field);
    row->addWidget(m_apply);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(m_error);
    connect(m_apply, &QPushButton::clicked, this, &HexAccentField::apply);
    connect(m_field, &QLineEdit::returnPressed, this, &HexAccentField::apply);
}

// The outcome of the last apply; typing alone neither sets nor clears it.
std::optional<QString> HexAccentField::error() const
{
    return m_errorText;
}

// Runs for the button and for Enter alike. The message and the invalid mark are set on success as
// well, which clears those of an earlier refusal. A refused text never reaches m_onApply, so the
// accent in use stays.
void HexAccentField::apply()
{
    const std::optional<std::uint32_t> color = parseHexAccent(m_field->text());
    m_errorText = color ? std::nullopt : std::optional(l10n(this).settingsHexAccentInvalid());
    m_error->setMessage(m_errorText);
    design::markInvalid(m_field, !color);
    if (color)
        m_onApply(*color);
}

// ---- the tab ------------------------------------------------------------------------------

AppearanceTab::AppearanceTab(SettingsCells &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    const AppLocalizations &texts = l10n(parent);
    const TabColumn tab = fillWithScrollingTab(this);
    QWidget *body = tab.body;
    QVBoxLayout *column = tab.column;

    // Language: only with more than one language to choose from.
    const QList<LanguageChoice> languages = offeredLanguageChoices(settings.enabledLanguages());
    // Counts the enabled languages and not the entries of the list, which can also hold the
    // automatic choice.
    if (settings.enabledLanguages().size() >= 2) {
        column->addWidget(sectionTitle(texts.settingsLanguageHeading(), body));
        auto *language = new QComboBox(body);
        language->setObjectName(QStringLiteral("settings-language"));
        // A choice without a label of its own is shown as the automatic one; the enum value
        // travels as item data for the handler below.
        for (const LanguageChoice choice : languages)
            language->addItem(labelOf(choice).value_or(texts.settingsLanguageAutomatic()), int(choice));
        // findData gives -1 when the stored language is not offered; the first entry is then
        // shown, and the cell keeps its value because nothing is written here.
        const int current = language->findData(int(settings.language().value()));
        language->setCurrentIndex(current < 0 ? 0 : current);
        connect(language, &QComboBox::activated, this, [this, language](int index) {
            m_settings.language().set(LanguageChoice(language->itemData(index).toInt()));
        });
        column->addWidget(language, 0, Qt::AlignLeft);
    }

    column->addWidget(sectionTitle(texts.settingsAppearanceHeading(), body));
    auto *modes = new QWidget(body);
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    m_modes = new QButtonGroup(this);
    const std::tuple<ThemeMode, QString, design::IconName, const char *> modeEntries[] = {
        {ThemeMode::system, texts.settingsModeSystem(), design::IconName::themeAuto, "settings-mode-system"},
        {ThemeMode::light, texts.settingsModeLight(), design::IconName::themeLight, "settings-mode-light"},
        {ThemeMode::dark, texts.settingsModeDark(), design::IconName::themeDark, "settings-mode-dark"},
    };
    for (const auto &[mode, label, iconName, id] : modeEntries) {
        auto *segment = new QPushButton(label, modes);
        segment->setObjectName(QLatin1String(id));
        segment->setProperty("segment", true);
        segment->setCheckable(true);
        segment->setIcon(design::icon(iconName, QColor::fromRgba(design::schemeOf(parent).onSurfaceVariant)));
        // The mode serves as the button's id, so the click handler can cast it back and showChoice
        // can find the button for the stored mode.
        m_modes->addButton(segment, int(mode));
        modeRow->addWidget(segment);
    }
    // idClicked comes from a person's click and not from setChecked, so showChoice can check a
    // segment without writing the mode again.
    connect(m_modes, &QButtonGroup::idClicked, this,
        [this](int mode) { m_settings.theme().setMode(ThemeMode(mode)); });
    column->addWidget(modes, 0, Qt::AlignLeft);

    column->addWidget(sectionTitle(texts.settingsDateFormatHeading(), body));
    m_dateFormat = new QComboBox(body);
    m_dateFormat->setObjectName(QStringLiteral("settings-date-format"));
    m_dateFormat->setAccessibleName(texts.settingsDateFormatHeading());
    m_dateFormat->addItem(texts.settingsFormatAutomatic(), int(DateFormatChoice::automatic));
    // A day above 12 makes the order of day and month plain in each sample; showChoice uses the
    // same date for the automatic line.
    m_dateFormat->addItem(QStringLiteral("31/12/2026"), int(DateFormatChoice::dayMonthYear));
    m_dateFormat->addItem(QStringLiteral("12/31/2026"), int(DateFormatChoice::monthDayYear));
    m_dateFormat->addItem(QStringLiteral("2026-12-31"), int(DateFormatChoice::yearMonthDay));
    // activated fires for a person's pick and not for setCurrentIndex, so showChoice can move the
    // box without writing to the cell.
    connect(m_dateFormat, &QComboBox::activated, this, [this](int index) {
        m_settings.dateFormat().set(DateFormatChoice(m_dateFormat->itemData(index).toInt()));
    });
    column->addWidget(m_dateFormat, 0, Qt::AlignLeft);
    // Starts empty; showChoice gives it its text and shows it only while the automatic format is
    // chosen.
    m_dateLine = mutedLine(QString(), body);
    m_dateLine->setObjectName(QStringLiteral("settings-date-format-automatic-line"));
    column->addWidget(m_dateLine);

    column->addWidget(sectionTitle(texts.settingsNumberFormatHeading(), body));
    m_numberFormat = new QComboBox(body);
    m_numberFormat->setObjectName(QStringLiteral("settings-number-format"));
    m_numberFormat->setAccessibleName(texts.settingsNumberFormatHeading());
    for (const NumberFormatChoice choice :
        {NumberFormatChoice::automatic, NumberFormatChoice::commaPoint, NumberFormatChoice::pointComma,
            NumberFormatChoice::spaceComma, NumberFormatChoice::apostrophePoint}) {
        // The samples are made from each choice's own marks; automatic stands for no fixed marks
        // and gets a word instead.
        m_numberFormat->addItem(choice == NumberFormatChoice::automatic ? texts.settingsFormatAutomatic()
                                                                        : marksOf(choice).sample(),
            int(choice));
    }
    connect(m_numberFormat, &QComboBox::activated, this, [this](int index) {
        m_settings.numberFormat().set(NumberFormatChoice(m_numberFormat->itemData(index).toInt()));
    });
    column->addWidget(m_numberFormat, 0, Qt::AlignLeft);
    m_numberLine = mutedLine(QString(), body);
    m_numberLine->setObjectName(QStringLiteral("settings-number-format-automatic-line"));
    column->addWidget(m_numberLine);

    column->addWidget(sectionTitle(texts.settingsThemeHeading(), body));
    column->addWidget(mutedLine(texts.settingsThemeLine(), body));
    auto *presets = new QWidget(body);
    auto *presetFlow = new design::FlowLayout(presets);
    for (const design::ThemePreset &preset : design::themePresets()) {
        auto *swatch = new Swatch(QColor::fromRgba(preset.accent), preset.nameIn(texts), QString(), presets);
        swatch->setObjectName(QStringLiteral("settings-preset-") + preset.id);
        presetFlow->addWidget(swatch);
        // m_presets must stay in step with themePresets(), one swatch for each preset in the same
        // order, because showChoice pairs the two by index.
        m_presets << swatch;
        // The id is captured as a value of its own, since the handler runs long after the loop
        // variable is gone.
        connect(swatch, &Swatch::clicked, this, [this, id = preset.id] { m_settings.theme().setPreset(id); });
    }
    column->addWidget(presets);

    column->addWidget(sectionTitle(texts.settingsCustomAccentHeading(), body));
    column->addWidget(mutedLine(texts.settingsCustomAccentLine(), body));
    auto *customs = new QWidget(body);
    auto *customFlow = new design::FlowLayout(customs);
    for (std::size_t i = 0; i < customAccentColors().size(); ++i) {
        const std::uint32_t argb = customAccentColors()[i];
        auto *swatch = new Swatch(
            QColor::fromRgba(argb), QString(), texts.settingsCustomColor(qint64(i + 1)), customs);
        swatch->setObjectName(QStringLiteral("settings-custom-%1").arg(i + 1));
        customFlow->addWidget(swatch);
        m_customs << swatch;
        // Takes the same path as the hex field: both set the custom accent, so typing EF4444 there
        // selects the first swatch here.
        connect(swatch, &Swatch::clicked, this, [this, argb] { m_settings.theme().setCustomAccent(argb); });
    }
    column->addWidget(customs);
    const ThemeChoice start = settings.theme().value();
    m_hex = new HexAccentField(
        start.customAccent ? std::optional<std::uint32_t>(accentOf(start)) : std::nullopt,
        [this](std::uint32_t argb) { m_settings.theme().setCustomAccent(argb); }, body);
    m_hex->setObjectName(QStringLiteral("hexField"));
    column->addWidget(m_hex);

    column->addWidget(sectionTitle(texts.settingsAccessibilityHeading(), body));
    m_colorblind = new QCheckBox(texts.settingsColorblindTitle(), body);
    m_colorblind->setObjectName(QStringLiteral("settings-colorblind"));
    // toggled, unlike clicked, also fires when showChoice sets the box. The comparison stops that
    // refresh from writing back the value it has just read.
    connect(m_colorblind, &QCheckBox::toggled, this, [this](bool on) {
        if (m_settings.theme().value().colorblind != on)
            m_settings.theme().setColorblind(on);
    });
    column->addWidget(m_colorblind);
    column->addWidget(mutedLine(texts.settingsColorblindSubtitle(), body));

    column->addWidget(sectionTitle(texts.settingsPreviewHeading(), body));
    // Left empty here; showPreview fills it and replaces its whole content on each call.
    m_preview = new QFrame(body);
    m_preview->setProperty("card", true);
    m_preview->setObjectName(QStringLiteral("settings-theme-preview"));
    column->addWidget(m_preview);

    column->addWidget(divider(body));
    auto *reset = new QPushButton(body);
    reset->setObjectName(QStringLiteral("settings-theme-reset"));
    reset->setProperty("buttonStyle", QStringLiteral("text"));
    reset->setIcon(
        design::icon(design::IconName::refresh, QColor::fromRgba(design::schemeOf(parent).onSurfaceVariant)));
    const QString resetSubtitle = texts.settingsThemeResetSubtitle(
        design::presetById(ThemeChoice::defaultPresetId).nameIn(texts), texts.settingsModeSystem());
    reset->setText(texts.settingsThemeReset() + QStringLiteral("  —  ") + resetSubtitle);
    reset->setAccessibleName(texts.settingsThemeReset());
    // Writes the preset and the mode only: the language, the formats and the colour-blind setting
    // are not touched.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_settings.theme().setPreset(ThemeChoice::defaultPresetId);
        m_settings.theme().setMode(ThemeMode::system);
    });
    column->addWidget(reset, 0, Qt::AlignLeft);
    auto *about = new QLabel(texts.shellApplicationTitle(), body);
    about->setProperty("textStyle", QStringLiteral("labelLarge"));
    column->addWidget(about);
    column->addWidget(mutedLine(texts.settingsAboutSubtitle(), body));
    column->addStretch(1);

    // The bindings come last because showChoice and showPreview use widgets made throughout the
    // constructor, which must exist before either can run.
    design::bind(this, settings.theme(), [this](const ThemeChoice &) {
        showChoice();
        showPreview();
    });
    design::bind(this, settings.dateFormat(), [this](DateFormatChoice) { showChoice(); });
    // The automatic line quotes the format in effect, which is a cell apart from the choice, so it
    // needs a binding of its own.
    design::bind(this, settings.atelioDateFormat(), [this](const AtelioDateFormat &) { showChoice(); });
    design::bind(this, settings.numberFormat(), [this](NumberFormatChoice) { showChoice(); });
    // The marks also shape the preview's amounts, so both parts are refreshed; the preview shows
    // no dates, and the date bindings leave it alone.
    design::bind(this, settings.numberMarks(), [this](const NumberMarks &) {
        showChoice();
        showPreview();
    });
}

// Copies the cells into the controls. It reads all the values afresh whichever cell changed, so
// any binding can call it, and it must not write to a cell.
void AppearanceTab::showChoice()
{
    const AppLocalizations &texts = l10n(this);
    const ThemeChoice choice = m_settings.theme().value();
    // button gives null for a mode without a segment; the checked segment then stays as it was.
    if (QAbstractButton *mode = m_modes->button(int(choice.mode)))
        mode->setChecked(true);
    // While a custom accent is in use no preset is marked, even though the choice still carries a
    // preset id.
    for (std::size_t i = 0; i < design::themePresets().size(); ++i)
        m_presets[qsizetype(i)]->setSelected(
            !choice.customAccent && choice.presetId == design::themePresets()[i].id);
    // The whole ARGB value has to match: a typed accent such as 0xFF123456 is none of the sixteen
    // and marks no swatch.
    for (Swatch *swatch : m_customs)
        swatch->setSelected(choice.customAccent && *choice.customAccent == swatch->color().rgba());
    m_colorblind->setChecked(choice.colorblind);

    const DateFormatChoice date = m_settings.dateFormat().value();
    // Looked up by item data and not by position, so the entries may be reordered without touching
    // this line.
    m_dateFormat->setCurrentIndex(m_dateFormat->findData(int(date)));
    m_dateLine->setVisible(date == DateFormatChoice::automatic);
    m_dateLine->setText(texts.settingsDateFormatAutomaticLine(
        m_settings.atelioDateFormat().value().shortText(QDate(2026, 12, 31))));
    const NumberFormatChoice number = m_settings.numberFormat().value();
    m_numberFormat->setCurrentIndex(m_numberFormat->findData(int(number)));
    m_numberLine->setVisible(number == NumberFormatChoice::automatic);
    m_numberLine->setText(texts.settingsNumberFormatAutomaticLine(m_settings.numberMarks().value().sample()));
}

// Rebuilds the sample from the stored choice. The chip, arrows, amounts and chart squares are
// painted with colours of a theme made here; the two buttons only name a style and take their look
// from the style in force.
void AppearanceTab::showPreview()
{
    const AppLocalizations &texts = l10n(this);
    const ThemeChoice choice = m_settings.theme().value();
    const design::AppTheme theme
        = design::AppTheme::fromAccent(accentOf(choice), brightnessOf(choice.mode, this), choice.colorblind);
    const design::FinanceColors &money = theme.finance;
    const NumberMarks marks = m_settings.numberMarks().value();

    // Only direct children are listed, because each takes its own children with it; a list that
    // held grandchildren too would delete them twice.
    qDeleteAll(m_preview->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // A widget keeps the layout it has and would not accept the new one, so the old goes first. On
    // the first call there is none, and deleting null does nothing.
    delete m_preview->layout();
    auto *layout = new QVBoxLayout(m_preview);
    auto *buttons = new QHBoxLayout;
    auto *primary = new QPushButton(texts.settingsPreviewPrimary(), m_preview);
    primary->setProperty("buttonStyle", QStringLiteral("filled"));
    auto *outlined = new QPushButton(texts.settingsPreviewOutlined(), m_preview);
    auto *chip = new QLabel(texts.settingsPreviewChip(), m_preview);
    design::paintChip(chip, theme.scheme.secondaryContainer, theme.scheme.onSecondaryContainer);
    buttons->addWidget(primary);
    buttons->addWidget(outlined);
    buttons->addStretch(1);
    buttons->addWidget(chip);
    layout->addLayout(buttons);
    layout->addWidget(divider(m_preview));

    // The amounts carry no sign; the flag decides both the arrow and the sign. The transfer counts
    // as outgoing, so it gets a minus but keeps the transfer colour.
    const std::tuple<QString, const char *, bool, QRgb> rows[] = {
        {texts.settingsPreviewPaycheck(), "2500", true, money.positive},
        {texts.settingsPreviewGroceries(), "85.40", false, money.negative},
        {texts.settingsPreviewTransfer(), "300", false, money.transfer},
    };
    for (const auto &[description, amount, incoming, color] : rows) {
        auto *row = new QHBoxLayout;
        auto *arrow = new QLabel(m_preview);
        arrow->setPixmap(design::icon(
            incoming ? design::IconName::arrowIn : design::IconName::arrowOut, QColor::fromRgba(color))
                             .pixmap(18, 18));
        auto *label = new QLabel(description, m_preview);
        // U+2212 is the minus sign proper, not the hyphen of the keyboard.
        const QString sign = incoming ? QStringLiteral("+") : QString(QChar(0x2212));
        auto *value = new QLabel(
            sign + formatAmount(Decimal::parse(std::string_view(amount)), {.marks = marks}), m_preview);
        value->setObjectName(QStringLiteral("settings-preview-amount"));
        design::paintText(value, color, true);
        row->addWidget(arrow);
        row->addWidget(label, 1);
        row->addWidget(value);
        layout->addLayout(row);
    }

    auto *series = new QHBoxLayout;
    series->setSpacing(6);
    series->addWidget(new QLabel(texts.settingsPreviewChartSeries(), m_preview));
    // Shows at most eight colours; a shorter series gives fewer squares and is never read past its
    // end.
    for (std::size_t i = 0; i < std::min<std::size_t>(8, money.chartSeries.size()); ++i) {
        auto *square = new QLabel(m_preview);
        square->setFixedSize(16, 16);
        design::fillBox(square, money.chartSeries[i], 3);
        series->addWidget(square);
    }
    series->addStretch(1);
    layout->addLayout(series);

    // Checks text on its background in the theme built above, so accent, brightness and the
    // colour-blind setting all count. The result only picks the icon and the wording; a choice
    // with low contrast stays in use.
    const bool readable = design::meetsAA(theme.scheme.onSurface, theme.scheme.surface);
    auto *contrast = new QHBoxLayout;
    auto *mark = new QLabel(m_preview);
    mark->setPixmap(design::icon(readable ? design::IconName::checkCircle : design::IconName::warning,
        QColor::fromRgba(readable ? money.positive : money.warning))
                        .pixmap(18, 18));
    auto *line = new QLabel(readable ? texts.settingsContrastOk() : texts.settingsContrastLow(), m_preview);
    line->setObjectName(QStringLiteral("settings-contrast-line"));
    contrast->addWidget(mark);
    contrast->addWidget(line, 1);
    layout->addLayout(contrast);
}

} // namespace tl::ui
