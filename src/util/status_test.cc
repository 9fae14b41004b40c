/*
 * Checks that Status keeps its code and message together, and that StatusOr holds either a value
 * or a failure.
 */
#include "util/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/status_or.h"

namespace util {
namespace {

TEST(StatusTest, CodesAndMessages) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status::OK().ToString(), "OK");
  Status s = Status::NotFound("record not found");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(s.IsNotFound());
  EXPECT_EQ(s.message(), "record not found");
  EXPECT_EQ(s.ToString(), "NotFound: record not found");
  EXPECT_EQ(Status::Error("x").code(), Status::Code::kInternal);
}

TEST(StatusOrTest, HoldsValueOrFailure) {
  // The type can only be moved, so this also needs StatusOr to move its value in. Below, the first
  // star opens the StatusOr, the second the pointer.
  StatusOr<std::unique_ptr<int>> v = std::make_unique<int>(7);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v.status().ok());
  EXPECT_EQ(**v, 7);

  StatusOr<std::string> f = Status::InvalidArgument("bad");
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.status().message(), "bad");
  EXPECT_THROW(f.value(), std::logic_error);
}

TEST(StatusOrTest, OkStatusWithoutValueIsAFailure) {
  // No value comes with this ok status, so the constructor replaces it with kInternal.
  StatusOr<int> v = Status::OK();
  EXPECT_FALSE(v.ok());
  EXPECT_EQ(v.status().code(), Status::Code::kInternal);
}

}  // namespace
}  // namespace util
