/*
 * Checks that a POSIX failure describes itself as operation, path and system error text, and keeps
 * its code.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/POSIXFailure.h"

using namespace keldwick;

TEST(POSIXFailureTest, DescribesOperationPathAndSystemText) {
    POSIXFailure f("rmdir", "/media/ann/X/a", ENOTEMPTY);
    EXPECT_EQ(f.description(), "rmdir failed for /media/ann/X/a: Directory not empty");
    EXPECT_EQ(f.code(), ENOTEMPTY);
}
