/*
 * Checks that a default menu configuration gives an item height of 40.
 */
#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

TEST(PlenfoldConfiguration, Placeholder) { Plenfold::MenuConfiguration c; EXPECT_EQ(c.menuItemHeight(), 40); }
