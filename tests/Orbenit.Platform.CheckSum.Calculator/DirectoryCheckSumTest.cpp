/*
 * Checks the folder checksum against fixed values and against a second, simple calculation made
 * here. The tests write small files, list their contents in the order the checksum should take
 * them and compare the result with Chained, which depends on that order. Where contents equal
 * paths, a wrong order therefore changes the value. The culture decides the order, so the fixture
 * sets one and some tests switch to others for a while. The remaining tests cover excluded names
 * and texts, cancellation and entries that cannot be hashed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>

#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Runtime/Errors.h"
#include "ScopedLocale.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;
using Orbenit::Platform::CheckSum::Calculator::DirectoryCheckSum;
using TestSupport::ScopedLocale;
using TestSupport::WriteFile;

// Expected whenever no file is taken, whether the folder is empty or everything in it is left out.
constexpr const char* kEmptyValue = "d41d8cd98f00b204e9800998ecf8427e";

// Yields the raw digest bytes and not hex text, because the chain feeds them into the next digest
// as they are.
std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The byte has to be unsigned: a negative char would index outside the table. For example 0xAF
  // gives 10 and 15, hence "af".
  for (const unsigned char c : bytes) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

// The closed form: h(k) = MD5(h(k-1) + c(k)), h(0) empty; the result is MD5(h(m)).
std::string Chained(const std::vector<std::string>& contents) {
  // For "abc" and "def" this computes h = Md5("abc"), then h = Md5(h + "def"), and yields the hex
  // text of Md5(h). With no contents h stays empty.
  std::string h;
  for (const std::string& c : contents) h = Md5(h + c);
  return Hex(Md5(h));
}

class DirectoryCheckSumTest : public ::testing::Test {
 protected:
  std::string Sum(const std::vector<std::string>& excluded = {}) {
    return DirectoryCheckSum::Calculate(folder_.Path().string(), excluded, {});
  }
  void Write(const std::map<std::string, std::string>& files) {
    for (const auto& [path, contents] : files) WriteFile(folder_ / path, contents);
  }

  // Fixes the culture for each test, so that the expected order does not depend on the machine's
  // settings.
  ScopedLocale locale_{"en_US"};
  TestSupport::TestFolder folder_;
};

TEST_F(DirectoryCheckSumTest, TheWorkedValues) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string expected;
  };
  // The cases also show that only contents count: "abc" gives the same value under a.txt, .hidden
  // and my.appsettings.json. An empty file still adds a link to the chain, so its value differs
  // from that of an empty folder.
  const std::vector<Case> cases = {
      {{}, kEmptyValue},
      {{{"a.txt", "abc"}}, "af5da9f45af7a300e3aded972f8ff687"},
      {{{"a.txt", "abc"}, {"B.txt", "def"}}, "5f732cbeac3045738185707fb1b51245"},
      {{{"empty", ""}}, "59adb24ef3cdbe0297f05b395827453f"},
      {{{"appsettings.json", "x"}, {"sub/APPSETTINGS.PROD.JSON", "y"}}, kEmptyValue},
      {{{"a.txt", "abc"}, {"deep/er/AppSettings.Json", "anything"}, {"empty-folder/.keep/", ""}},
       "af5da9f45af7a300e3aded972f8ff687"},
      {{{".hidden", "abc"}}, "af5da9f45af7a300e3aded972f8ff687"},
      {{{"appsettings.local.json", "abc"}}, "af5da9f45af7a300e3aded972f8ff687"},
      {{{"my.appsettings.json", "abc"}}, "af5da9f45af7a300e3aded972f8ff687"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_.Path());
    fs::create_directories(folder_.Path());
    for (const auto& [path, contents] : c.files) {
      // A path that ends in a slash stands for an empty folder, which must not change the result.
      if (path.back() == '/') {
        fs::create_directories(folder_ / path);
      } else {
        WriteFile(folder_ / path, contents);
      }
    }
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Sum(), c.expected);
  }
}

// Each list in ascending path order; every file holds its own path, so only that order yields
// the chained value of the list.
TEST_F(DirectoryCheckSumTest, TakesFilesInTheLinguisticOrderOfTheCulture) {
  // Comparing bytes would fail here: it puts "B.txt" before "a.txt". Digits are not read as
  // numbers, so "x10.dll" comes before "x9.dll". Some lists hold names that differ only in case
  // and need a file system that keeps them apart.
  const std::vector<std::vector<std::string>> orders = {
      {"a.txt", "B.txt", "Fendrel.exe"},
      {"a b", "a_b", "a-b", "a.b", "a/b", "a0", "ab"},
      {"runtimes/win-x64/native/x.dll", "runtimes/win/lib/y.dll"},
      {"x1.dll", "x10.dll", "x9.dll"},
      {"a.txt", "A.txt"},
      {"ab.txt", "aB.txt", "Ab.txt", "AB.txt"},
      {"a.DLL", "A.dll"},
      {"abc", "abc.txt", "abcd"},
      {"abc.txt", "abc/x", "abcd"},
      {"cote", "Cote", "côte", "Côte"},
  };
  for (const char* locale : {"en_US", "ru_RU", "en_US_POSIX"}) {
    const ScopedLocale scoped(locale);
    for (const auto& order : orders) {
      fs::remove_all(folder_.Path());
      // Written in reverse, so that a listing order that survived would show.
      for (auto it = order.rbegin(); it != order.rend(); ++it) WriteFile(folder_ / *it, *it);
      SCOPED_TRACE(std::string(locale) + ": " + order.front() + " ... " + order.back());
      EXPECT_EQ(Sum(), Chained(order));
    }
  }
}

// The order of whole paths, as the collator of each culture compares them, also when the folder
// path is long and holds letters that the collation weighs: contractions, accents that some
// cultures compare from the end, marks that depend on the letter before them.
TEST_F(DirectoryCheckSumTest, TakesTheOrderOfWholePathsUnderAFolderOfAnyName) {
  const std::vector<std::string> names = {"a.txt",          "A.txt",
                                          "\u00e0.txt",     "\u00e4.txt",
                                          "\u0302a.txt",    "cote",
                                          "C\u00f4te",      "cot\u00e9",
                                          "c\u00f4t\u00e9", "ch.txt",
                                          "c.txt",          "h.txt",
                                          "\u044f.txt",     "z.txt",
                                          "x10.dll",        "x9.dll",
                                          "\u30a2.txt",     "\u30a2\u30fc.txt",
                                          "\u30fc.txt",     "\u0e40\u0e01.txt",
                                          "\u0e01.txt",     "sub/a",
                                          "sub/\u00e4",     "\u00e9l\u00e8ve/x"};
  const std::string folder = (folder_ / "dossier-\u00e9l\u00e8ve \u00e0 Montr\u00e9al").string();
  for (const std::string& name : names) WriteFile(fs::path(folder) / name, name);
  for (const char* locale :
       {"en_US", "ru_RU", "fr_CA", "cs_CZ", "ja_JP", "th_TH", "sv_SE", "de@collation=phonebook"}) {
    const ScopedLocale scoped(locale);
    UErrorCode status = U_ZERO_ERROR;
    // The expected order comes from ICU itself instead of a fixed list, since it differs between
    // these cultures. The default locale is the one that ScopedLocale has just set.
    const std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getDefault(), status));
    ASSERT_TRUE(U_SUCCESS(status)) << locale;
    auto written = [&](const std::string& name) {
      // The paths are compared with backslashes as separators, so "sub/a" is weighed as the folder
      // followed by "\sub\a". With forward slashes the collator could give another order.
      std::string path = folder + "\\" + name;
      std::replace(path.begin(), path.end(), '/', '\\');
      return icu::UnicodeString::fromUTF8(path);
    };
    std::vector<std::string> order = names;
    std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
      UErrorCode compared = U_ZERO_ERROR;
      return collator->compare(written(a), written(b), compared) == UCOL_LESS;
    });
    SCOPED_TRACE(locale);
    // Each file holds its own name, so the sorted names are also the contents in the expected
    // order.
    EXPECT_EQ(DirectoryCheckSum::Calculate(folder, {}, {}), Chained(order));
  }
}

TEST_F(DirectoryCheckSumTest, TheRussianCulturePutsCyrillicBeforeLatin) {
  Write({{"a.txt", "a.txt"}, {"я.txt", "я.txt"}});
  {
    // The scope ends with this block, after which the fixture's en_US is in force again and the
    // same two files are taken in the opposite order.
    const ScopedLocale russian("ru_RU");
    EXPECT_EQ(Sum(), Chained({"я.txt", "a.txt"}));
  }
  EXPECT_EQ(Sum(), Chained({"a.txt", "я.txt"}));
}

// Such a name still names its file; it sorts as if its stray bytes were replacement characters.
TEST_F(DirectoryCheckSumTest, APathThatIsNotUtf8IsHashedToo) {
  // The contents differ from the names here: "c" belongs to the name made only of stray bytes,
  // which is expected after z.txt.
  Write({{"a.txt", "a"}, {"b\xff.txt", "b"}, {"\xfe\xff", "c"}, {"z.txt", "z"}});
  EXPECT_EQ(Sum(), Chained({"a", "b", "z", "c"}));
}

TEST_F(DirectoryCheckSumTest, TheFolderTextMayEndWithASeparator) {
  Write({{"a.txt", "abc"}, {"B.txt", "def"}, {"sub/c.txt", "ghi"}});
  const std::string folder = folder_.Path().string();
  EXPECT_EQ(DirectoryCheckSum::Calculate(folder + "/", {}, {}), Sum());
  // Comparing the two spellings alone would also pass if both were wrong in the same way, so the
  // value itself is checked as well.
  EXPECT_EQ(Sum(), Chained({"abc", "def", "ghi"}));
}

TEST_F(DirectoryCheckSumTest, LeavesOutPathsThatContainAnExcludedText) {
  Write({{"logs/a.txt", "1"},
         {"logs2/b.txt", "2"},
         {"logsfile.txt", "3"},
         {"Logs/c.txt", "4"},
         {"keep.txt", "5"},
         {"other/skip.txt", "6"}});
  const std::string absolute = (folder_ / "other").string();
  // "logs" removes logs/a.txt, logs2/b.txt and logsfile.txt, but not Logs/c.txt, as case counts.
  // The absolute text removes other/skip.txt, so the match is made on the full path. That leaves
  // "5" from keep.txt, then "4".
  EXPECT_EQ(Sum({"logs", absolute}), Chained({"5", "4"}));
  // Every path contains the empty text, so nothing is left to hash.
  EXPECT_EQ(Sum({""}), kEmptyValue);
}

TEST_F(DirectoryCheckSumTest, FailuresEndTheCalculation) {
  EXPECT_THROW(DirectoryCheckSum::Calculate((folder_ / "missing").string(), {}, {}),
               fs::filesystem_error);

  Write({{"a.txt", "abc"}});
  Runtime::CancellationTokenSource source;
  source.Cancel();
  EXPECT_THROW(DirectoryCheckSum::Calculate(folder_.Path().string(), {}, source.Token()),
               Runtime::OperationCanceledError);

  // A link whose target does not exist must fail the calculation; it is not skipped like an
  // excluded file.
  fs::create_symlink(folder_ / "gone.txt", folder_ / "b.txt");
  EXPECT_THROW(Sum(), fs::filesystem_error);
}

// A FIFO or a device in the folder is no file to hash: the calculation fails at once instead of
// waiting in the open for a writer that never comes, or reading a device without end.
TEST_F(DirectoryCheckSumTest, AnEntryThatIsNoRegularFileFailsAtOnce) {
  Write({{"a.txt", "abc"}});
  ASSERT_EQ(::mkfifo((folder_ / "b.fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder_ / "c.txt");
  const std::string folder = folder_.Path().string();
  // Each pass excludes one of the two odd entries, so that the other must cause the failure: first
  // the FIFO, then the link to the device.
  for (const char* excluded : {"c.txt", "b.fifo"}) {
    SCOPED_TRACE(excluded);
    Runtime::CancellationTokenSource source;
    std::future<void> calculation = std::async(std::launch::async, [&] {
      DirectoryCheckSum::Calculate(folder, {excluded}, source.Token());
    });
    // The calculation runs on another thread so that the test can notice when it hangs. The future
    // from std::async waits in its destructor, so a stuck calculation has to be freed before the
    // test can leave.
    if (calculation.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Free the calculation, so that the test fails rather than hangs.
      source.Cancel();
      // Opening the write end releases a reader that is blocked in its own open. With O_NONBLOCK
      // this call fails at once when there is no reader, where it would otherwise block too.
      const int writer = ::open((folder_ / "b.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      calculation.wait();
      FAIL() << "the calculation waited";
    }
    // get() passes on the exception thrown on the other thread.
    EXPECT_THROW(calculation.get(), fs::filesystem_error);
  }
}

TEST_F(DirectoryCheckSumTest, ExcludedNamesAreLookedUpOrdinallyIgnoringCase) {
  const auto& names = DirectoryCheckSum::ExcludedFileNames();
  EXPECT_EQ(names.size(), 5u);
  // The five names are distinct even without regard to case, so together with the size of 5 they
  // are the whole set. The mixed spellings check that case is ignored.
  for (const char* name : {"appsettings.json", "APPSETTINGS.DEBUG.JSON", "AppSettings.Dev.Json",
                           "appsettings.prod.json", "appsettings.TEST.json"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // Only whole names match: another middle part, an added ending or a missing extension keeps a
  // file in the checksum.
  for (const char* name : {"appsettings.local.json", "appsettings.json.bak", "appsettings"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
}

}  // namespace
