/*
 * Implements Md5 on OpenSSL's EVP digests. The constructor fetches the algorithm, creates a
 * context and starts it; Update feeds the context, and Finish takes the digest and starts the
 * context again. Failures of the library become std::runtime_error, except in Finish, which
 * returns nothing when the digest itself fails.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "Runtime/Md5.h"

namespace Runtime {

struct Md5::State {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* context = nullptr;

  // Both functions accept null, so a constructor that throws halfway still releases what it had
  // obtained.
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  }

  void Restart() {
    if (EVP_DigestInit_ex2(context, md, nullptr) != 1) {
      throw std::runtime_error("MD5 cannot be initialised.");
    }
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  state_->md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  state_->context = EVP_MD_CTX_new();
  if (state_->md == nullptr || state_->context == nullptr) {
    throw std::runtime_error("MD5 is not available.");
  }
  state_->Restart();
}

Md5::~Md5() = default;

void Md5::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw std::runtime_error("MD5 cannot take more data.");
  }
}

std::optional<Md5::Digest> Md5::Finish() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  const bool done = EVP_DigestFinal_ex(state_->context, value, &size) == 1;
  // A finished context takes no more data until it is initialised again, so this runs whether or
  // not the digest succeeded.
  state_->Restart();
  if (!done || size != kDigestSize) return std::nullopt;
  Digest digest;
  std::copy(value, value + kDigestSize, digest.begin());
  return digest;
}

std::string Md5::HexDigest(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  std::optional<Digest> digest = md5.Finish();
  if (!digest) throw std::runtime_error("MD5 yields no digest.");
  return ToHex(*digest);
}

std::string Md5::ToHex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace Runtime
