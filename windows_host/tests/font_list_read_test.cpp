#include "tl_host/font_list_read.h"

#include <QFontDatabase>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tl::host {
namespace {

// A second start relays its arguments and quits at once: the read it began
// must be over by the time the application object goes.
TEST(FontListRead, NothingOfItsOwnStillRunsOnceItIsGone)
{
    {
        const FontListRead read;
    }
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

} // namespace
} // namespace tl::host
