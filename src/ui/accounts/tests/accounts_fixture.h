#pragma once

#include "tl_testing/page_fixture.h"

namespace tl::ui::accounts_testing {

using page_testing::await;
using page_testing::eventually;
using page_testing::patience;
using AccountsFixture = page_testing::PageFixture;

} // namespace tl::ui::accounts_testing
