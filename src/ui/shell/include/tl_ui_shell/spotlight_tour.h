#pragma once

#include "tl_ui_shell/destinations.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

enum class TourStepId { register_, reports, scheduled, search, backups };

// One step of the tour and the page it is about.
struct TourStep {
    TourStepId id;
    std::optional<DestinationId> destination;

    [[nodiscard]] QString titleIn(const AppLocalizations &texts) const;
    [[nodiscard]] QString bodyIn(const AppLocalizations &texts) const;
};

inline constexpr std::array<TourStep, 5> tourSteps {{
    {TourStepId::register_, DestinationId::register_},
    {TourStepId::reports, DestinationId::reports},
    {TourStepId::scheduled, DestinationId::schedule},
    {TourStepId::search, std::nullopt},
    {TourStepId::backups, std::nullopt},
}};

// The five texts of the first-run tour in one modal dialog: Skip, Back,
// Next and Done. A press outside does not close it; nothing is stored.
class SpotlightTourDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpotlightTourDialog(QWidget *parent = nullptr);

    [[nodiscard]] int stepIndex() const { return m_index; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString bodyText() const;

private:
    void showStep(int index);

    int m_index = 0;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
};

// Shows the tour over `parent` and calls `done` once it is closed, however.
void showSpotlightTour(QWidget *parent, std::function<void()> done = nullptr);

} // namespace tl::ui
