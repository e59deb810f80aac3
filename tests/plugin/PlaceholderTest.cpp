/*
 * Passes as soon as the test program builds and runs.
 */
#include <gtest/gtest.h>
TEST (PluginPlaceholder, Builds) { SUCCEED(); }
