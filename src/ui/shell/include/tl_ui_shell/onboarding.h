#pragma once

#include "tl_state/onboarding.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QPushButton;

namespace tl {
class Clock;
class DocumentDatabase;
namespace design {
class SnackBarHost;
}
} // namespace tl

namespace tl::ui {

// What the chooser's buttons do. An action left empty is not built: its
// button is disabled.
struct OnboardingActions {
    // Opens the import and completes when it is closed, whatever it did.
    std::function<QCoro::Task<void>()> importData = nullptr;
    std::function<QCoro::Task<SampleOutcome>()> loadSample = nullptr;
};

// The first-run offer over the whole window: import, load the sample, or
// start fresh. A failed sample load says why in the chooser's own snack bar
// and leaves it open. Closed (accepted) after an import or a loaded sample.
class OnboardingChooser : public QDialog {
    Q_OBJECT
public:
    OnboardingChooser(OnboardingActions actions, Clock &clock, QWidget *parent);
    ~OnboardingChooser() override;

    [[nodiscard]] design::SnackBarHost &snackBars() const { return *m_snacks; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> importData();
    QCoro::Task<void> loadSample();
    void cover();

    OnboardingActions m_actions;
    std::unique_ptr<design::SnackBarHost> m_snacks;
    QPushButton *m_import = nullptr;
    QPushButton *m_sample = nullptr;
    QPushButton *m_fresh = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct OnboardingFlow {
    Clock &clock;
    OnboardingActions actions = {};
    // Offers to protect the document with a password; none: not offered.
    std::function<QCoro::Task<void>(QWidget *over)> offerEncryption = nullptr;
    // The shell that took the place of one the offer's conversion replaced;
    // none: the tour needs the shell it began over.
    std::function<QWidget *()> shellAfterOffer = nullptr;
    // Whether the document asked about is still the one open; none: always.
    std::function<bool()> stillOpen = nullptr;
};

// The onboarding chore: for a document still to be offered it (no setting,
// no live account) records the offer first, so quitting while the chooser
// is open never brings it back, then shows the chooser, the encryption
// offer and the tour, each only while the shell is still shown. A failure
// to read the document ends it quietly; never fails its caller.
[[nodiscard]] QCoro::Task<void> maybeShowOnboarding(
    QPointer<QWidget> shell, DocumentDatabase *database, OnboardingFlow flow);

} // namespace tl::ui
