#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Orbenit::Platform::Product::Setup::WebSetups {

// What the approval of a session hands to the installation. An immutable value.
class InstallationData {
 public:
  InstallationData(std::string user_name, std::string token, std::string fendrel_download_url,
                   std::string fendrel_version, std::string fendrel_check_sum,
                   std::string sdk_download_url, std::string sdk_min_version);

  const std::string& UserName() const { return user_name_; }
  const std::string& Token() const { return token_; }
  const std::string& FendrelDownloadUrl() const { return fendrel_download_url_; }
  const std::string& FendrelVersion() const { return fendrel_version_; }
  const std::string& FendrelCheckSum() const { return fendrel_check_sum_; }
  const std::string& SdkDownloadUrl() const { return sdk_download_url_; }
  const std::string& SdkMinVersion() const { return sdk_min_version_; }

  // "InstallationData { UserName = …, Token = …, … }"
  std::string ToString() const;

  friend bool operator==(const InstallationData&, const InstallationData&) = default;

 private:
  std::string user_name_;
  std::string token_;
  std::string fendrel_download_url_;
  std::string fendrel_version_;
  std::string fendrel_check_sum_;
  std::string sdk_download_url_;
  std::string sdk_min_version_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups

// Consistent with ==; not stable from one run to the next, so nothing may store it.
template <>
struct std::hash<Orbenit::Platform::Product::Setup::WebSetups::InstallationData> {
  std::size_t operator()(
      const Orbenit::Platform::Product::Setup::WebSetups::InstallationData& data) const noexcept;
};
