#pragma once

// How many exceptions the process has thrown so far (every throw expression
// goes through the C++ runtime's one entry, counted here).
[[nodiscard]] int thrownExceptions() noexcept;
