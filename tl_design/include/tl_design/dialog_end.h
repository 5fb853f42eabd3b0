#pragma once

#include "tl_core/async/async.h"

class QDialog;

namespace tl::design {

// The dialog's result once it finishes; Rejected when it is destroyed without
// finishing (its window closed with the screen below it), so a coroutine
// waiting on it always resumes and its frame is freed.
[[nodiscard]] OneShot<int>::Awaiter dialogEnd(QDialog *dialog);

} // namespace tl::design
