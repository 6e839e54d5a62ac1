#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Orbenit::Platform::Product::Setup::Args {

// The parsed command line of a run. Filled once by Program::GetInstallArgs, then only read.
class InstallArgs {
 public:
  InstallArgs() = default;

  // -a, --version: the requested product version.
  const std::string& Version() const { return version_; }
  // -b, --branch.
  const std::string& Branch() const { return branch_; }
  // -r, --product-version.
  const std::string& ProductVersion() const { return product_version_; }
  // -u, --user: the login of silent mode.
  const std::string& User() const { return user_; }
  // -p, --password: the password of silent mode.
  const std::string& Password() const { return password_; }
  // -s, --silent.
  bool Silent() const { return silent_; }
  // -d, --debug: write the log file at the end of every run.
  bool Debug() const { return debug_; }
  // -v, --verbose: record Trace and Debug entries, and write the log file.
  bool Verbose() const { return verbose_; }
  // -q, --quality; absent when not given.
  std::optional<std::int32_t> Quality() const { return quality_; }

  void SetVersion(std::string value) { version_ = std::move(value); }
  void SetBranch(std::string value) { branch_ = std::move(value); }
  void SetProductVersion(std::string value) { product_version_ = std::move(value); }
  void SetUser(std::string value) { user_ = std::move(value); }
  void SetPassword(std::string value) { password_ = std::move(value); }
  void SetSilent(bool value) { silent_ = value; }
  void SetDebug(bool value) { debug_ = value; }
  void SetVerbose(bool value) { verbose_ = value; }
  void SetQuality(std::optional<std::int32_t> value) { quality_ = value; }

 private:
  std::string version_;
  std::string branch_;
  std::string product_version_;
  std::string user_;
  std::string password_;
  bool silent_ = false;
  bool debug_ = false;
  bool verbose_ = false;
  std::optional<std::int32_t> quality_;
};

}  // namespace Orbenit::Platform::Product::Setup::Args
