/*
 * Shows a recovery code and has the user type its last group back. setCode wipes what was there,
 * shows the new code and keeps its last group for comparison; from then on each edit of the field
 * runs check, which reports true or false through the confirmation callback. The copy button
 * starts a coroutine that can outlast the widget.
 */
#include "tl_ui_passwords/recovery_code_display.h"

#include "dialog_parts.h"

#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/document_passwords.h"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using passwords::textLine;

RecoveryCodeDisplay::RecoveryCodeDisplay(
    DocumentPasswords &passwords, Confirmation onConfirmation, QWidget *parent)
    : QWidget(parent)
    , m_passwords(passwords)
    , m_onConfirmation(std::move(onConfirmation))
{
    const AppLocalizations &texts = l10n(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(textLine(texts.passwordsCodeSave(), "bodySmall", "muted", this));
    layout->addSpacing(12);

    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("recoveryCodeBox"));
    design::fillBox(box, scheme.surfaceContainerHighest, 8);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 12, 12, 12);
    m_code = textLine({}, "titleMedium", nullptr, box);
    m_code->setObjectName(QStringLiteral("codeLabel"));
    design::seeThrough(m_code);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    m_code->setFont(mono);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(m_code);
    layout->addWidget(box);
    layout->addSpacing(4);

    m_copy = new QPushButton(this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setProperty("buttonStyle", QStringLiteral("text"));
    m_copy->setAutoDefault(false);
    m_copy->setIconSize(QSize(16, 16));
    m_copy->setIcon(design::icon(design::IconName::copy, QColor::fromRgba(scheme.primary)));
    m_copy->setText(texts.passwordsCopy());
    // Read once, here: the button does not follow a later change of canCopySecrets.
    m_copy->setEnabled(m_passwords.canCopySecrets());
    connect(m_copy, &QPushButton::clicked, this, [this] { design::run(this, copy()); });
    layout->addWidget(m_copy, 0, Qt::AlignLeading);
    layout->addSpacing(12);

    m_prompt = textLine({}, "bodySmall", nullptr, this);
    layout->addWidget(m_prompt);
    layout->addSpacing(8);
    m_lastGroup = new QLineEdit(this);
    m_lastGroup->setPlaceholderText(texts.passwordsLastGroupHint());
    m_lastGroup->setAccessibleName(texts.passwordsLastGroupHint());
    m_lastGroup->setObjectName(QStringLiteral("recoveryCodeLastGroup"));
    design::tightenField(m_lastGroup);
    m_lastGroup->setMaximumWidth(160);
    m_prompt->setBuddy(m_lastGroup);
    connect(m_lastGroup, &QLineEdit::textChanged, this, &RecoveryCodeDisplay::check);
    layout->addWidget(m_lastGroup, 0, Qt::AlignLeading);
}

RecoveryCodeDisplay::~RecoveryCodeDisplay()
{
    // The child widgets still exist in the destructor body; QWidget deletes them afterwards.
    wipe();
}

QString RecoveryCodeDisplay::lastGroupOf(const QString &code)
{
    // For "ABCD-EFGH" the last dash is at 4 and mid(5) gives "EFGH". A code without a dash is its
    // own last group, and one ending in a dash gives an empty group, which check never accepts.
    const qsizetype dash = code.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? code : code.mid(dash + 1);
}

void RecoveryCodeDisplay::setCode(const QString &code)
{
    // Goes first, so that a group typed for the previous code does not count for the new one.
    wipe();
    // A new code has not been copied yet.
    m_copied = false;
    const AppLocalizations &texts = l10n(this);
    m_copy->setText(texts.passwordsCopy());
    m_copy->setIcon(design::icon(design::IconName::copy, QColor::fromRgba(design::schemeOf(this).primary)));
    m_code->setText(code);
    m_code->setAccessibleName(code);
    m_lastGroupText = lastGroupOf(code);
    m_prompt->setText(texts.passwordsCodeConfirmPrompt(m_lastGroupText));
}

void RecoveryCodeDisplay::wipe()
{
    passwords::wipeText(m_lastGroup);
    passwords::wipeText(m_code);
    m_code->setAccessibleName(QString());
    // clear() alone would let the buffer go with its characters still in it, so they are
    // overwritten first.
    m_lastGroupText.fill(QLatin1Char('0'));
    m_lastGroupText.clear();
}

void RecoveryCodeDisplay::check()
{
    // The typed text is trimmed and put in upper case, the expected group is not: " efgh " matches
    // EFGH, so codes have to come in upper case. The empty test keeps an empty field from counting
    // as confirmed while no code is set.
    const bool confirmed
        = !m_lastGroupText.isEmpty() && m_lastGroup->text().trimmed().toUpper() == m_lastGroupText;
    if (m_onConfirmation)
        m_onConfirmation(confirmed);
}

QCoro::Task<void> RecoveryCodeDisplay::copy()
{
    // Taken before the wait, since the widget may be destroyed during it; the button is changed
    // afterwards only if the token still holds.
    const LifeGuard::Token self = m_life.token();
    try {
        co_await m_passwords.copySecret(m_code->text());
    } catch (const std::exception &) {
        // The button keeps its look: nothing was copied.
        co_return;
    }
    if (self)
        showCopied();
}

void RecoveryCodeDisplay::showCopied()
{
    m_copied = true;
    m_copy->setText(l10n(this).passwordsCopied());
    m_copy->setIcon(design::icon(design::IconName::check, QColor::fromRgba(design::schemeOf(this).primary)));
}

} // namespace tl::ui
