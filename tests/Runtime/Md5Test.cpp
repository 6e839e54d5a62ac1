#include <gtest/gtest.h>

#include "Runtime/Md5.h"

namespace Runtime {
namespace {

TEST(Md5Test, DigestsInLowerCaseHex) {
  EXPECT_EQ(Md5::HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5::HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, FinishStartsAgainEmpty) {
  Md5 md5;
  md5.Update("ab", 2);
  md5.Update("c", 1);
  EXPECT_EQ(Md5::ToHex(*md5.Finish()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5::ToHex(*md5.Finish()), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace Runtime
