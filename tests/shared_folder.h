// Tests that read the shared folder beside the checkout (the conformance
// vectors, real COMTRADE records) skip by name when it is not there, instead
// of failing on a missing file.
#ifndef VARNEL_TESTS_SHARED_FOLDER_H
#define VARNEL_TESTS_SHARED_FOLDER_H

#include <filesystem>

#include <gtest/gtest.h>

#define VARNEL_SKIP_WITHOUT_SHARED(path) \
  if (!std::filesystem::exists(path))    \
  GTEST_SKIP() << "needs " << (path)     \
               << ", from the shared folder beside the checkout, which is missing"

#endif
