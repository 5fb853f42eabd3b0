// What every test file sees on top of the libraries' common headers: the
// test framework and the printers that show Qt values in failures.
#pragma once

#include "tl_pch.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tl_testing/printers.h"
