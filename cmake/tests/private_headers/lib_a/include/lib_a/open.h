#pragma once

#include "lib_a/leaks.h"
#include "lib_b/b.h"
#include "lib_e/e.h"
#include <vector>
