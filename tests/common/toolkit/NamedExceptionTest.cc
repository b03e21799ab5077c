/*
 * Pins what the exception types report: the text given at construction comes back from what(), the
 * class name from Name(), and a null text becomes a fixed placeholder. A type declared here
 * through the macro is thrown to show that handlers for its bases catch it with text and name
 * intact.
 */
#include <gtest/gtest.h>

#include "common/toolkit/Exception.h"
#include "common/toolkit/NamedException.h"

namespace {

LORM_NAMED_EXCEPTION(SocketTimeoutTestException, SocketException);

TEST(NamedException, NullMessages) {
  EXPECT_STREQ(NamedException("X", static_cast<const char*>(nullptr)).what(), "<unexpected nullptr>");
  EXPECT_STREQ(Exception(static_cast<const char*>(nullptr)).what(), "<unexpected nullptr>");
  EXPECT_STREQ(Exception("").what(), "");
}

TEST(NamedException, WhatIsTheMessageAndNameIsTheClass) {
  InvalidConfigException e("Failed to open /nowhere/log");
  EXPECT_STREQ(e.what(), "Failed to open /nowhere/log");
  EXPECT_EQ(e.Name(), "InvalidConfigException");
  EXPECT_EQ(ModuleInitException(std::string("x")).Name(), "ModuleInitException");
  EXPECT_EQ(SocketException("x").Name(), "SocketException");
}

TEST(NamedException, SubclassCaughtByEveryBase) {
  auto thrower = [] { throw SocketTimeoutTestException("Receive timed out"); };
  try {
    thrower();
  } catch (const SocketException& e) {
    EXPECT_STREQ(e.what(), "Receive timed out");
    EXPECT_EQ(e.Name(), "SocketTimeoutTestException");
  }
  // EXPECT_THROW also fails when nothing is thrown, which the try block above would let pass.
  EXPECT_THROW(thrower(), NamedException);
  EXPECT_THROW(thrower(), std::exception);
}

}  // namespace
