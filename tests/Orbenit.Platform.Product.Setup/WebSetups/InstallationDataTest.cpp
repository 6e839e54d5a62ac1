/*
 * Checks the value behaviour of InstallationData: equality, hash, accessors and text form. Each
 * test builds its objects through FromMembers from a seven-string array in constructor order, so
 * one member can be changed by index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <string>

#include "WebSetups/InstallationData.h"

namespace {

using Orbenit::Platform::Product::Setup::WebSetups::InstallationData;

InstallationData FromMembers(const std::array<std::string, 7>& m) {
  return InstallationData(m[0], m[1], m[2], m[3], m[4], m[5], m[6]);
}

// Each string needs a letter, and its first one must be lower case, because the equality test
// upper-cases that letter to make a differing value.
const std::array<std::string, 7> kMembers = {"bob", "tok",         "https://f/z", "v1.2",
                                             "abc", "https://s/i", "8.0.100-rc"};

TEST(InstallationDataTest, EqualOnlyWhenEveryMemberMatchesExactly) {
  EXPECT_EQ(FromMembers(kMembers), FromMembers(kMembers));
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    std::array<std::string, 7> changed = kMembers;
    // Changes case alone, so a comparison that ignores case would fail here: "v1.2" becomes "V1.2"
    // and "8.0.100-rc" becomes "8.0.100-Rc". Without a letter find_if would return end(), which
    // must not be dereferenced.
    char& letter = *std::find_if(changed[i].begin(), changed[i].end(),
                                 [](unsigned char c) { return std::isalpha(c); });
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    EXPECT_NE(FromMembers(changed), FromMembers(kMembers)) << "member " << i;
    // Unequal values may share a hash in general; the test demands only that these seven changes
    // alter it.
    EXPECT_NE(std::hash<InstallationData>()(FromMembers(changed)),
              std::hash<InstallationData>()(FromMembers(kMembers)))
        << "member " << i;
  }
  EXPECT_EQ(std::hash<InstallationData>()(FromMembers(kMembers)),
            std::hash<InstallationData>()(FromMembers(kMembers)));
}

TEST(InstallationDataTest, KeepsTheMembersInOrder) {
  const InstallationData data = FromMembers(kMembers);
  EXPECT_EQ(data.UserName(), "bob");
  EXPECT_EQ(data.Token(), "tok");
  EXPECT_EQ(data.FendrelDownloadUrl(), "https://f/z");
  EXPECT_EQ(data.FendrelVersion(), "v1.2");
  EXPECT_EQ(data.FendrelCheckSum(), "abc");
  EXPECT_EQ(data.SdkDownloadUrl(), "https://s/i");
  EXPECT_EQ(data.SdkMinVersion(), "8.0.100-rc");
}

TEST(InstallationDataTest, TextFormNamesEveryMember) {
  // The empty braces give seven empty strings, so two spaces stand before the closing brace.
  EXPECT_EQ(FromMembers({}).ToString(),
            "InstallationData { UserName = , Token = , FendrelDownloadUrl = , FendrelVersion = , "
            "FendrelCheckSum = , SdkDownloadUrl = , SdkMinVersion =  }");
  EXPECT_EQ(FromMembers(kMembers).ToString(),
            "InstallationData { UserName = bob, Token = tok, FendrelDownloadUrl = https://f/z, "
            "FendrelVersion = v1.2, FendrelCheckSum = abc, SdkDownloadUrl = https://s/i, "
            "SdkMinVersion = 8.0.100-rc }");
}

}  // namespace
