/*
 * Checks the installer's texts in English and Russian and the choice between them. The expected
 * texts stand in two tables of the same layout. One test asks the resource manager for a text with
 * an explicit culture name, while the culture tests first set the locale through UseLang and then
 * compare every field of a table through ExpectTexts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Resources/Localization.h"
#include "ScopedLocale.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup::Resources {
namespace {

// The tables fill the fields by position, and all have the same type, so two swapped lines would
// compile and show up only as failing tests.
struct Texts {
  const char* install_step;
  const char* install_components;
  const char* prepare_environment;
  const char* install_commands;
  const char* installation_error;
  const char* ask_download_new_version;
  const char* sdk_failed;
};

// The {0} placeholders are expected unfilled, because the accessors return the template and not a
// finished message.
constexpr Texts kEnglish = {
    "Install product",
    "Components",
    "Prepare environment",
    "Commands",
    "Installation error: {0}",
    "You use old version of Quillon. You have to download new version. Url: {0}",
    "Failed to install .NET SDK 8.0. Please install it manually from: "
    "https://dotnet.microsoft.com/download/dotnet/8.0 and then try the installation again.",
};

// Compared exactly, including the double space before "Url".
constexpr Texts kRussian = {
    "Установка продукта",
    "Компонентов",
    "Подготовка окружения",
    "Команд",
    "Ошибка установки: {0}",
    "Вы используете старую версию Quillon. Необходимо скачать новую версию инсталятора.  Url: {0}",
    "Не удалось установить .Net SDK 8.0. Установите его вручную по ссылке: "
    "https://dotnet.microsoft.com/download/dotnet/8.0 и повторите установку.",
};

// The accessors take no culture, so the caller has to set the locale before calling this.
void ExpectTexts(const Texts& expected) {
  EXPECT_EQ(Localization::InstallStep(), expected.install_step);
  EXPECT_EQ(Localization::InstallComponents(), expected.install_components);
  EXPECT_EQ(Localization::PrepareEnvironment(), expected.prepare_environment);
  EXPECT_EQ(Localization::InstallCommands(), expected.install_commands);
  EXPECT_EQ(Localization::InstallationError(), expected.installation_error);
  EXPECT_EQ(Localization::AskDownloadNewVersion(), expected.ask_download_new_version);
  EXPECT_EQ(Localization::SdkFailed(), expected.sdk_failed);
}

TEST(LocalizationTest, RussianForRuAndEveryCultureBelowItEnglishOtherwise) {
  const ResourceManager& manager = Localization::GetResourceManager();
  // Region and variant parts fall back to "ru", so "ru_RU_POSIX" still gives Russian.
  for (const char* culture : {"ru", "ru_RU", "ru_UA", "ru_RU_POSIX"}) {
    EXPECT_EQ(manager.GetString("PrepareEnvironment", culture), kRussian.prepare_environment)
        << culture;
  }
  // English is the fallback for other languages and for the empty name. "uk_UA" shows that a
  // related language does not get the Russian texts.
  for (const char* culture : {"en_US", "uk_UA", "", "en_US_POSIX", "de"}) {
    EXPECT_EQ(manager.GetString("PrepareEnvironment", culture), kEnglish.prepare_environment)
        << culture;
  }
}

// ICU takes the default locale from LANG once per process, at its first use (the end-to-end
// tests see that); so that cases which share a process each get their own culture, the locale
// that LANG names is also made ICU's default directly.
class LocalizationCultureTest : public ::testing::Test {
 protected:
  void UseLang(const std::string& lang) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the machine running the
    // tests would hide the one set here.
    environment_.Unset("LC_ALL");
    environment_.Unset("LC_MESSAGES");
    environment_.Set("LANG", lang);
    // Cuts the encoding, so "ru_RU.UTF-8" becomes "ru_RU". A name without a dot, such as "C", is
    // used whole, because substr then runs to the end.
    locale_.emplace(lang.substr(0, lang.find('.')).c_str());
  }
  TestSupport::ScopedEnvironment environment_;
  // Optional because the locale is not known until UseLang is called. Being declared last, it is
  // destroyed before the environment.
  std::optional<TestSupport::ScopedLocale> locale_;
};

TEST_F(LocalizationCultureTest, RuRu) {
  UseLang("ru_RU.UTF-8");
  ExpectTexts(kRussian);
}

TEST_F(LocalizationCultureTest, UkUa) {
  UseLang("uk_UA.UTF-8");
  ExpectTexts(kEnglish);
}

TEST_F(LocalizationCultureTest, EnUs) {
  UseLang("en_US.UTF-8");
  ExpectTexts(kEnglish);
}

TEST_F(LocalizationCultureTest, InvariantC) {
  // "C" names no language, so the fallback texts are expected.
  UseLang("C");
  ExpectTexts(kEnglish);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup::Resources
