#pragma once

#include "lib_a/inner.h"
