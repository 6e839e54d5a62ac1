#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Runtime {

// MD5 (RFC 1321) as an incremental digest: Finish yields the digest of everything fed since
// the last Finish, and the state starts again empty.
class Md5 {
 public:
  static constexpr std::size_t kDigestSize = 16;
  using Digest = std::array<unsigned char, kDigestSize>;

  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  ~Md5();

  void Update(const void* data, std::size_t size);
  // Nothing when the digest facility yields no digest; the one here always yields one.
  std::optional<Digest> Finish();

  // The digest of the bytes in 32 lower-case hexadecimal digits.
  static std::string HexDigest(std::string_view bytes);
  static std::string ToHex(const Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Runtime
