#pragma once

#include <QCoro/QCoroTask>

namespace tl {
class DocumentDatabase;
}

// Two accounts and six schedules of every kind, for the screen tool.
QCoro::Task<void> writeScheduleSample(tl::DocumentDatabase &database);
