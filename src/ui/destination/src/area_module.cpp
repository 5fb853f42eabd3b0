/*
 * Routes dialog and card requests to the area modules that offer them, and forwards navigation to
 * callbacks held in the door's reach. A module's dialogs and cards can be reached only after
 * install has merged them, since open, card and offers look in the two maps it fills. closedDoor
 * gives one shared door whose calls do nothing and return empty results.
 */
#include "tl_ui_destination/area_module.h"

#include "tl_design/failure_report.h"

#include <QWidget>

#include <stdexcept>
#include <string>

namespace tl::ui {
namespace {

class ClosedDoor final : public ShellDoor {
public:
    void goTo(DestinationId) override { }
    QWidget *pushPage(const std::function<QWidget *(QWidget *)> &) override { return nullptr; }
    void closePage(QWidget *) override { }
    QCoro::Task<DialogOutcome> open(QWidget *, DialogRequest) override { co_return DialogOutcome {}; }
    QWidget *card(CardId, QWidget *, const OpenPage &) override { return nullptr; }
    bool offers(DialogId) const override { return false; }
};

} // namespace

ShellDoor &closedDoor()
{
    static ClosedDoor door;
    return door;
}

ModuleDoor::ModuleDoor(ShellReach reach)
    : m_reach(std::move(reach))
{
}

AreaModule ModuleDoor::install(AreaModule module)
{
    // emplace never replaces an entry, so a repeated id throws and the first opener stays. Entries
    // merged before the throw remain in the door.
    for (auto &[id, opener] : module.dialogs)
        if (!m_dialogs.emplace(id, std::move(opener)).second)
            throw std::invalid_argument(
                "ModuleDoor: dialog " + std::to_string(int(id)) + " is offered twice");
    for (auto &[id, factory] : module.cards)
        if (!m_cards.emplace(id, std::move(factory)).second)
            throw std::invalid_argument("ModuleDoor: card " + std::to_string(int(id)) + " is offered twice");
    // Drops the moved-from openers and factories, so the returned module holds just what its
    // caller still has to place.
    module.dialogs.clear();
    module.cards.clear();
    return module;
}

void ModuleDoor::goTo(DestinationId id)
{
    if (m_reach.goTo)
        m_reach.goTo(id);
}

QWidget *ModuleDoor::pushPage(const std::function<QWidget *(QWidget *shell)> &make)
{
    return m_reach.pushPage ? m_reach.pushPage(make) : nullptr;
}

void ModuleDoor::closePage(QWidget *page)
{
    if (m_reach.closePage)
        m_reach.closePage(page);
}

QCoro::Task<DialogOutcome> ModuleDoor::open(QWidget *over, DialogRequest request)
{
    const auto found = m_dialogs.find(dialogIdOf(request));
    // An id without an opener ends in a default outcome, which reads as not confirmed.
    if (found == m_dialogs.end())
        co_return DialogOutcome {};
    // The opener is copied: it stays whole while it awaits its dialog.
    const DialogOpener opener = found->second;
    auto opening = opener(over, std::move(request));
    co_return co_await opening;
}

QWidget *ModuleDoor::card(CardId id, QWidget *parent, const OpenPage &openPage)
{
    const auto found = m_cards.find(id);
    return found == m_cards.end() ? nullptr : found->second(parent, openPage);
}

bool ModuleDoor::offers(DialogId id) const
{
    return m_dialogs.contains(id);
}

void openThrough(ShellDoor &door, QWidget *over, DialogRequest request)
{
    design::run(over, door.open(over, std::move(request)));
}

} // namespace tl::ui
