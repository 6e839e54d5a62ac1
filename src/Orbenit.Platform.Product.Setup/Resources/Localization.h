#pragma once

#include <string>
#include <string_view>

namespace Orbenit::Platform::Product::Setup::Resources {

// Looks texts up by key for a culture: the culture's own table, then its parents', last the
// neutral (English) one. The user-interface culture is ICU's default locale, which follows
// LC_ALL, LC_MESSAGES and LANG.
class ResourceManager {
 public:
  static constexpr std::string_view kBaseName =
      "Orbenit.Platform.Product.Setup.Resources.Localization";

  // The text of the key for a culture given as an ICU locale name ("ru_RU", "en_US", "").
  std::string GetString(std::string_view key, std::string_view culture) const;

  // The text of the key for the current user-interface culture.
  std::string GetString(std::string_view key) const;

  static std::string CurrentUICulture();
};

// The texts that a user can see, each read for the user-interface culture of the moment. Texts
// with "{0}" are filled by their caller.
class Localization {
 public:
  static const ResourceManager& GetResourceManager();

  static std::string InstallStep();
  static std::string InstallComponents();
  static std::string PrepareEnvironment();
  static std::string InstallCommands();
  static std::string InstallationError();
  static std::string AskDownloadNewVersion();
  static std::string SdkFailed();
};

}  // namespace Orbenit::Platform::Product::Setup::Resources
