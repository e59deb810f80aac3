/*
 * A single test that passes whenever the test program builds.
 */
#include <gtest/gtest.h>
TEST (PitchPlaceholder, Builds) { SUCCEED(); }
