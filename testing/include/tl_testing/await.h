#pragma once

#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace tl::test_support {

// Runs the event loop until the task is done and gives its value or rethrows
// its error. The patience is generous (key derivation is slow on a loaded
// machine); it only shows when a test is about to fail.
template<class T> T await(QCoro::Task<T> task, std::chrono::seconds patience = std::chrono::seconds(60))
{
    EXPECT_TRUE(spinUntil([&] { return task.isReady(); }, QDeadlineTimer(patience)));
    return resultOf(task);
}

} // namespace tl::test_support
