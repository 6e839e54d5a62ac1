/*
 * Answers each lookup by choosing one of two constant tables from the culture's language and
 * scanning it for the key. The accessors at the end pass a fixed key and no culture, so each call
 * asks ICU for its default locale again and a change of locale shows from the next call on.
 * Nothing is cached and the tables never change.
 */
#include "Resources/Localization.h"

#include <unicode/locid.h>

#include <array>
#include <optional>

namespace Orbenit::Platform::Product::Setup::Resources {
namespace {

struct Entry {
  std::string_view key;
  std::string_view text;
};

using Table = std::array<Entry, 7>;

// Table fixes the size at 7: an eighth entry does not compile until that number is raised, and a
// dropped one leaves an entry with empty key and text at the end.
constexpr Table kNeutral = {{
    {"InstallStep", "Install product"},
    {"InstallComponents", "Components"},
    {"PrepareEnvironment", "Prepare environment"},
    {"InstallCommands", "Commands"},
    {"InstallationError", "Installation error: {0}"},
    {"AskDownloadNewVersion",
     "You use old version of Quillon. You have to download new version. Url: {0}"},
    {"SdkFailed",
     "Failed to install .NET SDK 8.0. Please install it manually from: "
     "https://dotnet.microsoft.com/download/dotnet/8.0 and then try the installation again."},
}};

// A key left out here would still compile and show its English text to Russian users.
constexpr Table kRussian = {{
    {"InstallStep", "Установка продукта"},
    {"InstallComponents", "Компонентов"},
    {"PrepareEnvironment", "Подготовка окружения"},
    {"InstallCommands", "Команд"},
    {"InstallationError", "Ошибка установки: {0}"},
    {"AskDownloadNewVersion",
     "Вы используете старую версию Quillon. Необходимо скачать новую версию инсталятора.  "
     "Url: {0}"},
    {"SdkFailed",
     "Не удалось установить .Net SDK 8.0. Установите его вручную по ссылке: "
     "https://dotnet.microsoft.com/download/dotnet/8.0 и повторите установку."},
}};

// Keys must match exactly, case included. The result points into a string literal, so it stays
// valid for the whole run.
std::optional<std::string_view> Find(const Table& table, std::string_view key) {
  for (const Entry& entry : table) {
    if (entry.key == key) return entry.text;
  }
  return std::nullopt;
}

}  // namespace

std::string ResourceManager::GetString(std::string_view key, std::string_view culture) const {
  // Only "ru" has a table of its own; every culture below it (ru_RU, ...) falls back to it.
  icu::Locale locale(std::string(culture).c_str());
  // The region plays no part: "ru_RU" gives "ru" and is looked up in Russian first, while "en_US"
  // gives "en" and goes straight to the neutral table.
  if (std::string_view(locale.getLanguage()) == "ru") {
    if (auto text = Find(kRussian, key)) return std::string(*text);
  }
  if (auto text = Find(kNeutral, key)) return std::string(*text);
  // A key in neither table yields an empty string, not an error, so a mistyped key shows only as
  // missing text.
  return {};
}

std::string ResourceManager::GetString(std::string_view key) const {
  // The temporary culture string lives until the call returns, which keeps the view of it valid.
  return GetString(key, CurrentUICulture());
}

std::string ResourceManager::CurrentUICulture() { return icu::Locale::getDefault().getName(); }

const ResourceManager& Localization::GetResourceManager() {
  static const ResourceManager manager;
  return manager;
}

std::string Localization::InstallStep() { return GetResourceManager().GetString("InstallStep"); }

std::string Localization::InstallComponents() {
  return GetResourceManager().GetString("InstallComponents");
}

std::string Localization::PrepareEnvironment() {
  return GetResourceManager().GetString("PrepareEnvironment");
}

std::string Localization::InstallCommands() {
  return GetResourceManager().GetString("InstallCommands");
}

std::string Localization::InstallationError() {
  return GetResourceManager().GetString("InstallationError");
}

std::string Localization::AskDownloadNewVersion() {
  return GetResourceManager().GetString("AskDownloadNewVersion");
}

std::string Localization::SdkFailed() { return GetResourceManager().GetString("SdkFailed"); }

}  // namespace Orbenit::Platform::Product::Setup::Resources
