#pragma once
// A fresh temporary folder per test, removed afterwards.

#include "support/tmp.hpp"

namespace kaggle_test {

using TempDir = support::TempDir;

}  // namespace kaggle_test
