/*
 * Builds, prints and hashes the value that an approved session yields. The constructor takes its
 * strings by value and moves them into the fields; the hash reads back the same seven fields that
 * the defaulted == compares, so equal values get equal hashes.
 */
#include "WebSetups/InstallationData.h"

#include <typeinfo>

namespace Orbenit::Platform::Product::Setup::WebSetups {

InstallationData::InstallationData(std::string user_name, std::string token,
                                   std::string fendrel_download_url, std::string fendrel_version,
                                   std::string fendrel_check_sum, std::string sdk_download_url,
                                   std::string sdk_min_version)
    : user_name_(std::move(user_name)),
      token_(std::move(token)),
      fendrel_download_url_(std::move(fendrel_download_url)),
      fendrel_version_(std::move(fendrel_version)),
      fendrel_check_sum_(std::move(fendrel_check_sum)),
      sdk_download_url_(std::move(sdk_download_url)),
      sdk_min_version_(std::move(sdk_min_version)) {}

std::string InstallationData::ToString() const {
  return "InstallationData { UserName = " + user_name_ + ", Token = " + token_ +
         ", FendrelDownloadUrl = " + fendrel_download_url_ +
         ", FendrelVersion = " + fendrel_version_ + ", FendrelCheckSum = " + fendrel_check_sum_ +
         ", SdkDownloadUrl = " + sdk_download_url_ + ", SdkMinVersion = " + sdk_min_version_ + " }";
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups

std::size_t std::hash<Orbenit::Platform::Product::Setup::WebSetups::InstallationData>::operator()(
    const Orbenit::Platform::Product::Setup::WebSetups::InstallationData& data) const noexcept {
  std::size_t seed = typeid(data).hash_code();
  // Holds pointers to the strings behind the accessors, so nothing is copied. A field that ==
  // ignores must not join this list, or equal values could hash differently.
  for (const std::string* member :
       {&data.UserName(), &data.Token(), &data.FendrelDownloadUrl(), &data.FendrelVersion(),
        &data.FendrelCheckSum(), &data.SdkDownloadUrl(), &data.SdkMinVersion()}) {
    // The running seed is shifted into each step, so position counts: two strings swapped between
    // fields generally give another hash. Overflow wraps, as the arithmetic is unsigned.
    seed ^= std::hash<std::string>()(*member) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
