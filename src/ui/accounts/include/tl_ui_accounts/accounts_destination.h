#pragma once

#include "tl_ui_destination/area_module.h"

#include <functional>
#include <vector>

namespace tl::ui {

// The Accounts list, Print on the shell's key, and its pictures.
[[nodiscard]] Destination accountsDestination(const AreaContext &context);
// The accounts' area: its destination, and the accounts card of the Home page.
[[nodiscard]] AreaModule accountsModule(const AreaContext &context);
// A card of another area for the home page, made with the page's way to
// show a full page over it (the page goes when it is deleted).
using HomeCard = std::function<QWidget *(QWidget *parent, std::function<void(QWidget *page)> openPage)>;
// Home: the accounts card, then the cards given.
[[nodiscard]] Destination homeDestination(const AreaContext &context, std::vector<HomeCard> cards = {});

} // namespace tl::ui
