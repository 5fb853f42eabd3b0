/*
 * Leads a new user through a chooser, an optional encryption offer and a spotlight tour, in that
 * order. maybeShowOnboarding() drives the sequence as one coroutine: it asks the database whether
 * the flow is due, marks it as offered, and checks after its waits that the shell is still there.
 * The chooser covers its parent window and runs the import or the sample load as coroutines of its
 * own, which share m_alive to learn whether the dialog outlived them.
 */
#include "tl_ui_shell/onboarding.h"

#include "tl_core/async/async.h"
#include "tl_core/swallowed.h"
#include "tl_design/bind.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/snack_bar_view.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_startup/boot_step.h"
#include "tl_ui_shell/spotlight_tour.h"

#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

Q_LOGGING_CATEGORY(lcOnboarding, "Onboarding")

QPushButton *wideButton(
    const QString &text, std::optional<design::IconName> icon, const char *style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("buttonStyle", QString::fromLatin1(style));
    if (icon) {
        const design::ColorScheme scheme = design::schemeOf(parent);
        // The icon has to stand out from the button: on a filled one it takes the onPrimary
        // colour, on the other styles primary itself.
        const QRgb tone
            = QString::fromLatin1(style) == QLatin1String("filled") ? scheme.onPrimary : scheme.primary;
        button->setIcon(design::icon(*icon, QColor::fromRgba(tone)));
    }
    button->setMinimumHeight(40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them.
    button->setAutoDefault(false);
    return button;
}

} // namespace

OnboardingChooser::OnboardingChooser(OnboardingActions actions, Clock &clock, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_actions(std::move(actions))
    , m_snacks(std::make_unique<design::SnackBarHost>(clock))
{
    const AppLocalizations &texts = l10n(parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    setModal(true);
    setWindowTitle(texts.onboardingWelcome());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(scheme.surface));
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    outer->addStretch();
    auto *column = new QWidget(this);
    column->setFixedWidth(460);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    auto *logo = new QLabel(column);
    logo->setPixmap(design::icon(design::IconName::brandMark, QColor::fromRgba(scheme.primary))
                        .pixmap(56, 56, QIcon::Normal, QIcon::On));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    layout->addSpacing(16);
    auto *title = new QLabel(texts.onboardingWelcome(), column);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto *subtitle = new QLabel(texts.onboardingSubtitle(), column);
    subtitle->setProperty("textStyle", QStringLiteral("bodyMedium"));
    subtitle->setProperty("tone", QStringLiteral("variant"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
    layout->addSpacing(32);
    m_import = wideButton(texts.onboardingImport(), design::IconName::download, "filled", column);
    m_import->setObjectName(QStringLiteral("importButton"));
    layout->addWidget(m_import);
    layout->addSpacing(12);
    m_sample = wideButton(texts.onboardingLoadSample(), design::IconName::science, "", column);
    m_sample->setObjectName(QStringLiteral("sampleButton"));
    layout->addWidget(m_sample);
    layout->addSpacing(12);
    m_fresh = wideButton(texts.onboardingStartFresh(), std::nullopt, "text", column);
    m_fresh->setObjectName(QStringLiteral("freshButton"));
    layout->addWidget(m_fresh);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch();

    // The import comes with a later part of the application: until then its
    // button is there but disabled.
    m_import->setEnabled(bool(m_actions.importData));
    // loadSample() calls its function without testing it, so the button must stay disabled while
    // that function is empty. The same holds for the import.
    m_sample->setEnabled(bool(m_actions.loadSample));
    connect(m_import, &QPushButton::clicked, this, [this] { design::run(this, importData()); });
    connect(m_sample, &QPushButton::clicked, this, [this] { design::run(this, loadSample()); });
    // Starting fresh loads nothing, so a plain reject is enough. maybeShowOnboarding() ignores the
    // dialog's result and goes on the same way after each choice.
    connect(m_fresh, &QPushButton::clicked, this, &QDialog::reject);
    new design::SnackBarView(*m_snacks, this);
    if (parent)
        parent->window()->installEventFilter(this);
    cover();
    m_sample->setFocus();
}

// The flag is shared: a coroutine still waiting holds its own reference and can read false here
// after the chooser's members are gone.
OnboardingChooser::~OnboardingChooser()
{
    *m_alive = false;
}

// Without a parent there is no window to cover, and the dialog keeps its own size.
void OnboardingChooser::cover()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    // The chooser is a top-level window, so its geometry is in screen coordinates: a window whose
    // content starts at (100, 80) and measures 1200 by 800 gives exactly that rectangle.
    setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
}

bool OnboardingChooser::eventFilter(QObject *watched, QEvent *event)
{
    // Moves count as well as resizes, because a separate top-level window does not travel with the
    // one beneath it.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        cover();
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<void> OnboardingChooser::importData()
{
    // Copied before the wait, as reading the member afterwards would touch a chooser that may be
    // gone.
    const std::shared_ptr<bool> alive = m_alive;
    // The import page opens in the window beneath: out of its way until it closes.
    hide();
    // A failed import is logged and then treated like a finished one: the chooser closes and the
    // flow moves on.
    try {
        co_await m_actions.importData();
    } catch (...) {
        logSwallowed(lcOnboarding(), "import from the first-run chooser");
    }
    // Whether anything was imported does not matter.
    if (*alive)
        accept();
}

QCoro::Task<void> OnboardingChooser::loadSample()
{
    // The chooser may be gone when the load returns: its snack bars went with it.
    const std::shared_ptr<bool> alive = m_alive;
    // The exception is held back so that the alive check comes before anything touches the dialog,
    // whether the load failed or returned.
    std::exception_ptr failure;
    SampleOutcome outcome;
    try {
        outcome = co_await m_actions.loadSample();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    const AppLocalizations &texts = l10n(this);
    if (failure) {
        design::reportFailure(this, failure, &AppLocalizations::onboardingSampleLoadFailed);
        co_return;
    }
    // Success closes the chooser. A load that reports no success, like one that throws, leaves it
    // open with a message, so the user can choose again.
    if (outcome.success) {
        accept();
        co_return;
    }
    design::showFailure(
        this, outcome.message ? texts.render(*outcome.message) : texts.onboardingSampleNotLoaded());
}

// The shell is a QPointer and turns null when its window is destroyed. The database is a plain
// pointer and must stay valid until the offered mark is written.
QCoro::Task<void> maybeShowOnboarding(
    QPointer<QWidget> shell, DocumentDatabase *database, OnboardingFlow flow)
{
    if (!database)
        co_return;
    bool due = false;
    // If the question cannot be answered, the flow ends without showing or marking anything.
    try {
        due = co_await onboardingDue(*database);
    } catch (...) {
        logSwallowed(lcOnboarding(), "reading whether onboarding is due");
        co_return;
    }
    // The user may have gone on to another document meanwhile: this one's
    // questions must not come up over it.
    const auto gone = [&] { return !shell || (flow.stillOpen && !flow.stillOpen()); };
    // A missing stillOpen callback counts as still open; then only the shell's end stops the flow.
    if (gone() || !due)
        co_return;
    (void)co_await boundedBootStep<bool>(
        flow.clock, QStringLiteral("onboarding: setSetting(onboardingCompleted)"),
        [database]() -> QCoro::Task<bool> {
            // Written before the chooser opens, so one cut short by a closing window has already
            // been marked. The step's result is dropped: true and false lead on alike.
            co_await markOnboardingOffered(*database);
            co_return true;
        },
        false);
    // The step above was another wait, so the document may have changed since the first check.
    if (gone())
        co_return;
    auto *chooser = new OnboardingChooser(flow.actions, flow.clock, shell);
    // The chooser deletes itself once closed, so the flow does not use the pointer after
    // dialogEnd() returns.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->open();
    // A dialog that goes unfinished (the window is closing) ends the flow.
    try {
        (void)co_await design::dialogEnd(chooser);
    } catch (...) {
        co_return;
    }
    if (!shell)
        co_return;
    // A failed offer is logged and does not cost the user the tour. If the shell went away during
    // the offer, shellAfterOffer supplies the one the tour opens over; without any shell the flow
    // ends.
    if (flow.offerEncryption) {
        try {
            co_await flow.offerEncryption(shell);
        } catch (...) {
            logSwallowed(lcOnboarding(), "the first-run encryption offer");
        }
        // Encrypting reopens the document under a new shell.
        if (!shell && flow.shellAfterOffer)
            shell = flow.shellAfterOffer();
    }
    if (!shell)
        co_return;
    auto *tour = new SpotlightTourDialog(shell);
    tour->setAttribute(Qt::WA_DeleteOnClose);
    tour->open();
    try {
        (void)co_await design::dialogEnd(tour);
    } catch (...) {
        // Gone unfinished with its window: nothing follows the tour.
    }
}

} // namespace tl::ui
