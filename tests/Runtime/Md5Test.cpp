#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "Runtime/Md5.h"

namespace Runtime {
namespace {

TEST(Md5Test, DigestsInLowerCaseHex) {
  EXPECT_EQ(Md5::HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5::HexDigest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5::HexDigest("12345678901234567890123456789012345678901234567890123456789012345678"
                           "901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5Test, FinishStartsAgainEmpty) {
  Md5 md5;
  md5.Update("ab", 2);
  md5.Update("c", 1);
  EXPECT_EQ(Md5::ToHex(*md5.Finish()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5::ToHex(*md5.Finish()), "d41d8cd98f00b204e9800998ecf8427e");
}

std::string OpenSslHex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  Md5::Digest value;
  std::copy(digest, digest + value.size(), value.begin());
  return Md5::ToHex(value);
}

// Every length around the block and padding edges, and a long text, fed in pieces of every
// kind, give what OpenSSL gives.
TEST(Md5Test, AgreesWithOpenSslWhateverTheLengthsAndPieces) {
  std::mt19937 random(7);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  lengths.push_back(1 << 20);
  Md5 md5;
  for (const std::size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::size_t fed = 0;
    while (fed < length) {
      const std::size_t piece = std::min<std::size_t>(random() % 150, length - fed);
      md5.Update(bytes.data() + fed, piece);
      fed += piece;
    }
    ASSERT_EQ(Md5::ToHex(*md5.Finish()), OpenSslHex(bytes)) << length;
  }
}

}  // namespace
}  // namespace Runtime
