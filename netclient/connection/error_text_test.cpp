#include "netclient/connection/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvex::netclient {
namespace {

TEST(ErrorTextTest, WhatOfAStdExceptionAndAFixedTextOtherwise) {
  EXPECT_EQ(ErrorText(std::make_exception_ptr(std::runtime_error("broken pipe"))), "broken pipe");
  EXPECT_EQ(ErrorText(std::make_exception_ptr(42)), "(none)");
  EXPECT_EQ(ErrorText(nullptr), "(none)");
}

}  // namespace
}  // namespace tarvex::netclient
