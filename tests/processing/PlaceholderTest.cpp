/*
 * Passes without checking anything, which shows that the test program builds.
 */
#include <gtest/gtest.h>
TEST (ProcessingPlaceholder, Builds) { SUCCEED(); }
