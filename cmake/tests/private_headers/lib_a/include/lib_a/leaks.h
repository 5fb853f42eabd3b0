#pragma once

#include "lib_c/c.h"
