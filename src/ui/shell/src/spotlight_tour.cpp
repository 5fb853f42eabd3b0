/*
 * Shows a modal tour that steps through the entries of tourSteps, with buttons to skip, go back
 * and go on. The dialog builds its widgets once, and showStep then fills them for one index, which
 * is the only state that moves. Skipping rejects the dialog and finishing the last step accepts
 * it. showSpotlightTour opens it and runs a callback at the end in either case.
 */
#include "tl_ui_shell/spotlight_tour.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

QString TourStep::titleIn(const AppLocalizations &texts) const
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new step. Its body needs an entry in bodyIn as well.
    switch (id) {
    case TourStepId::register_:
        return texts.onboardingTourRegister();
    case TourStepId::reports:
        return texts.onboardingTourReports();
    case TourStepId::scheduled:
        return texts.onboardingTourScheduled();
    case TourStepId::search:
        return texts.onboardingTourSearch();
    case TourStepId::backups:
        return texts.onboardingTourBackups();
    }
    return {};
}

QString TourStep::bodyIn(const AppLocalizations &texts) const
{
    switch (id) {
    case TourStepId::register_:
        return texts.onboardingTourRegisterBody();
    case TourStepId::reports:
        return texts.onboardingTourReportsBody();
    case TourStepId::scheduled:
        return texts.onboardingTourScheduledBody();
    case TourStepId::search:
        return texts.onboardingTourSearchBody();
    case TourStepId::backups:
        return texts.onboardingTourBackupsBody();
    }
    return {};
}

SpotlightTourDialog::SpotlightTourDialog(QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = l10n(parent);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    // The layout ties the dialog to its size hint, so it resizes itself when the text changes. The
    // fixed label widths make the wrapping, and thus the height, predictable.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_title = new QLabel(this);
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    m_title->setWordWrap(true);
    m_title->setFixedWidth(380);
    layout->addWidget(m_title);
    layout->addSpacing(16);
    m_body = new QLabel(this);
    m_body->setProperty("textStyle", QStringLiteral("bodyMedium"));
    m_body->setWordWrap(true);
    m_body->setFixedWidth(380);
    // Room for three lines is reserved so that shorter texts do not change the dialog's height
    // from step to step.
    m_body->setMinimumHeight(m_body->fontMetrics().lineSpacing() * 3);
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_body);
    layout->addSpacing(20);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_skip = new QPushButton(texts.onboardingTourSkip(), this);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_skip->setProperty("buttonStyle", QStringLiteral("text"));
    // An auto-default button takes over as the default when focused; with that off here and on
    // Back, Enter stays with the next button.
    m_skip->setAutoDefault(false);
    m_back = new QPushButton(texts.onboardingTourBack(), this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setProperty("buttonStyle", QStringLiteral("text"));
    m_back->setAutoDefault(false);
    m_next = new QPushButton(this);
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_next->setProperty("buttonStyle", QStringLiteral("filled"));
    m_next->setDefault(true);
    row->addWidget(m_skip);
    row->addStretch();
    row->addWidget(m_back);
    row->addWidget(m_next);
    layout->addLayout(row);

    connect(m_skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_back, &QPushButton::clicked, this, [this] { showStep(m_index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] {
        // On the last of five steps m_index is 4, and 4 + 1 is not below 5, so the click finishes
        // the tour.
        if (m_index + 1 < static_cast<int>(tourSteps.size()))
            showStep(m_index + 1);
        else
            accept();
    });
    // Comes last because showStep writes to all the widgets made above, and the next button has no
    // text until then.
    showStep(0);
}

QString SpotlightTourDialog::titleText() const
{
    return m_title->text();
}

QString SpotlightTourDialog::bodyText() const
{
    return m_body->text();
}

void SpotlightTourDialog::showStep(int index)
{
    const AppLocalizations &texts = l10n(parentWidget());
    // The clamp keeps the index inside the list, so asking for -1 shows the first step. It needs
    // at least one step, as an empty list would put the upper bound below the lower.
    m_index = std::clamp(index, 0, static_cast<int>(tourSteps.size()) - 1);
    const TourStep &step = tourSteps[static_cast<std::size_t>(m_index)];
    const int count = static_cast<int>(tourSteps.size());
    // Steps are counted from 1 for the reader: index 0 is shown as step 1.
    m_title->setText(texts.onboardingTourStepTitle(m_index + 1, count, step.titleIn(texts)));
    setWindowTitle(m_title->text());
    m_body->setText(step.bodyIn(texts));
    m_back->setVisible(m_index > 0);
    const bool last = m_index == count - 1;
    m_next->setText(last ? texts.onboardingTourDone() : texts.onboardingTourNext());
    // Going back to the first step hides the Back button that was just clicked, so the focus is
    // put on the next button each time.
    m_next->setFocus();
}

void showSpotlightTour(QWidget *parent, std::function<void()> done)
{
    auto *dialog = new SpotlightTourDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for accept and reject alike, so done runs whether the tour was completed
    // or skipped.
    if (done)
        QObject::connect(dialog, &QDialog::finished, dialog, [done](int) { done(); });
    // open() returns at once; the dialog deletes itself on closing, so the caller keeps no
    // pointer.
    dialog->open();
}

} // namespace tl::ui
