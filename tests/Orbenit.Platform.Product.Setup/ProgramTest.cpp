#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "Orbenit.Platform.Installer.Base/BuildSettings.h"
#include "Program.h"
#include "Runtime/Errors.h"
#include "ScopedLocale.h"
#include "SetupConsts.h"
#include "TestFolder.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Args::InstallArgs;

// A FIFO with its read end held open, so that a writer would not wait for a reader but pass
// its bytes on, where ReadAvailable finds them.
class FifoWithReader {
 public:
  // With O_NONBLOCK the read end opens at once, though there is no writer yet. A failure throws
  // before the object exists, so the destructor never sees an invalid descriptor.
  explicit FifoWithReader(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("open of the FIFO failed");
  }
  // The object owns the descriptor, and a copy would close it a second time.
  FifoWithReader(const FifoWithReader&) = delete;
  FifoWithReader& operator=(const FifoWithReader&) = delete;
  ~FifoWithReader() { ::close(reader_); }

  std::string ReadAvailable() const {
    char chunk[4096];
    // Does not wait: read gives 0 when there is no writer and -1 when a writer has sent nothing,
    // and both become an empty string.
    const ssize_t count = ::read(reader_, chunk, sizeof chunk);
    return count > 0 ? std::string(chunk, static_cast<std::size_t>(count)) : std::string();
  }

 private:
  int reader_ = -1;
};

// Runs each test in a fresh current folder, where the help and log files land.
class InCurrentFolder : public ::testing::Test {
 protected:
  // The old folder is saved before the switch. The current folder belongs to the whole process, so
  // tests that use this fixture cannot run at the same time in one process.
  InCurrentFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.Path());
  }
  // Leaves the test folder before the member that owns it is destroyed, since that happens after
  // this body.
  ~InCurrentFolder() override { std::filesystem::current_path(previous_); }

  std::filesystem::path HelpFile() const { return folder_ / SetupConsts::HelpFileName(); }
  std::filesystem::path LogFile() const { return folder_ / SetupConsts::LogFileName(); }
  // Counts entries of every kind, including folders and links, not just regular files.
  std::size_t FileCount() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      ++count;
    }
    return count;
  }

  TestSupport::TestFolder folder_;
  std::filesystem::path previous_;
};

using GetInstallArgsTest = InCurrentFolder;

TEST_F(GetInstallArgsTest, DefaultsWithoutArguments) {
  auto args = Program::GetInstallArgs({});
  // A null result would mean that help was answered, so an empty command line has to give an
  // object.
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->Version(), "");
  EXPECT_EQ(args->Branch(), "");
  EXPECT_EQ(args->ProductVersion(), "");
  EXPECT_EQ(args->User(), "");
  EXPECT_EQ(args->Password(), "");
  EXPECT_FALSE(args->Silent());
  EXPECT_FALSE(args->Debug());
  EXPECT_FALSE(args->Verbose());
  // Quality is optional, which keeps "not given" apart from a given 0.
  EXPECT_FALSE(args->Quality().has_value());
}

TEST_F(GetInstallArgsTest, ShortAndLongFormsSetEveryMember) {
  // Both lists carry the same values, so one set of expectations serves the short and the long
  // names.
  for (const std::vector<std::string>& command_line : std::vector<std::vector<std::string>>{
           {"-q", "5", "-a", "1.2", "-r", "1.2.3", "-b", "main", "-s", "-u", "me", "-p", "pw", "-d",
            "-v"},
           {"--quality", "5", "--version", "1.2", "--product-version", "1.2.3", "--branch", "main",
            "--silent", "--user", "me", "--password", "pw", "--debug", "--verbose"}}) {
    auto args = Program::GetInstallArgs(command_line);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Quality(), 5);
    EXPECT_EQ(args->Version(), "1.2");
    EXPECT_EQ(args->ProductVersion(), "1.2.3");
    EXPECT_EQ(args->Branch(), "main");
    EXPECT_TRUE(args->Silent());
    EXPECT_EQ(args->User(), "me");
    EXPECT_EQ(args->Password(), "pw");
    EXPECT_TRUE(args->Debug());
    EXPECT_TRUE(args->Verbose());
  }
}

TEST_F(GetInstallArgsTest, ValueOptionsConsumeTheNextArgumentVerbatim) {
  // The -u takes "-d" as the user, so debug stays off, and -p takes the empty string. The stray
  // "extra" is skipped without disturbing the -b after it.
  auto args = Program::GetInstallArgs({"-u", "-d", "-p", "", "-a", "1.2", "extra", "-b", "main"});
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->User(), "-d");
  EXPECT_FALSE(args->Debug());
  EXPECT_EQ(args->Password(), "");
  EXPECT_EQ(args->Version(), "1.2");
  EXPECT_EQ(args->Branch(), "main");
}

TEST_F(GetInstallArgsTest, ValuesThatAreNotUtf8AreDecodedWithReplacementCharacters) {
  // The first value is split into two literals because a hex escape takes as many digits as it
  // finds, and "\xFF1" would be read as one character.
  auto args = Program::GetInstallArgs({"-a",
                                       "\xFF"
                                       "1",
                                       "-r", "\xC3", "-b", "m\xE9n", "-u", "\xE2\x82user", "-p",
                                       "\xFFp\u00E9"});
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->Version(),
            "\uFFFD"
            "1");
  // A lead byte without its continuation gives one replacement character. The two bytes that begin
  // a three-byte sequence in the user name also give one, not two.
  EXPECT_EQ(args->ProductVersion(), "\uFFFD");
  EXPECT_EQ(args->Branch(), "m\uFFFDn");
  EXPECT_EQ(args->User(), "\uFFFDuser");
  EXPECT_EQ(args->Password(), "\uFFFDp\u00E9");
}

TEST_F(GetInstallArgsTest, UnknownFormsAreSkipped) {
  // Names match whole and with exact case. Short flags cannot be joined as in "-dv", a value
  // cannot be attached with "=", and the slash works for "/help" but not for "/d" or "/debug".
  auto args = Program::GetInstallArgs({"--Debug", "-D", "--quality=5", "-dv", "", "/d", "/debug",
                                       "-S", "debug", "-help", "--HELP"});
  ASSERT_NE(args, nullptr);
  EXPECT_FALSE(args->Debug());
  EXPECT_FALSE(args->Verbose());
  EXPECT_FALSE(args->Silent());
  EXPECT_FALSE(args->Quality().has_value());
  // No file at all shows that "-help" and "--HELP" were not taken for a help request.
  EXPECT_EQ(FileCount(), 0u);
}

TEST_F(GetInstallArgsTest, FlagTakesNoValueAndLastValueWins) {
  auto args = Program::GetInstallArgs({"-s", "-d", "-a", "1", "-a", "2", "-q", "50", "-q", "60"});
  ASSERT_NE(args, nullptr);
  // The -s did not take the following -d as its value, so both flags are set.
  EXPECT_TRUE(args->Silent());
  EXPECT_TRUE(args->Debug());
  EXPECT_EQ(args->Version(), "2");
  EXPECT_EQ(args->Quality(), 60);
}

TEST_F(GetInstallArgsTest, QualityAcceptsDecimal32BitIntegersWithSignAndWhiteSpace) {
  // White space may surround the number, one sign may precede it and leading zeros do not count
  // towards its size. The lowest value is written as a subtraction because 2147483648 alone does
  // not fit a 32-bit int.
  const std::pair<std::string, std::int32_t> cases[] = {
      {"0", 0},
      {"-3", -3},
      {" 42 ", 42},
      {"+7", 7},
      {"\t\r\n 42\n\v\f", 42},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"000000000002147483647", 2147483647},
  };
  for (const auto& [text, expected] : cases) {
    auto args = Program::GetInstallArgs({"-q", text});
    ASSERT_NE(args, nullptr) << text;
    EXPECT_EQ(args->Quality(), expected) << text;
  }
}

TEST_F(GetInstallArgsTest, QualitySignsAreThoseOfTheCurrentCultureBesideAscii) {
  // Swedish writes its minus as U+2212. The locale has to stay in place while the arguments are
  // parsed.
  const TestSupport::ScopedLocale swedish("sv_SE");
  // The last two cases show that the ASCII signs stay valid beside the sign of the locale.
  const std::pair<std::string, std::int32_t> cases[] = {
      {"\u22125", -5}, {" \t\u221242\n", -42}, {"\u22122147483648", -2147483647 - 1}, {"-5", -5},
      {"+5", 5},
  };
  for (const auto& [text, expected] : cases) {
    auto args = Program::GetInstallArgs({"-q", text});
    ASSERT_NE(args, nullptr) << text;
    EXPECT_EQ(args->Quality(), expected) << text;
  }
  // The sign of the locale follows the rules of the ASCII one: it needs digits right after it, may
  // not trail or be doubled, and the range check still applies, as -2147483649 is one too low.
  for (const char* text :
       {"\u2212", "5\u2212", "\u2212-5", "-\u22125", "\u2212 5", "\u22122147483649"}) {
    EXPECT_THROW(Program::GetInstallArgs({"-q", text}), std::invalid_argument) << text;
  }
}

TEST_F(GetInstallArgsTest, QualityMinusOfAnotherCultureIsRefused) {
  // English uses the ASCII hyphen, so U+2212 is no sign here, while "-5" is still read.
  const TestSupport::ScopedLocale english("en_US");
  EXPECT_THROW(Program::GetInstallArgs({"-q", "\u22125"}), std::invalid_argument);
  EXPECT_EQ(Program::GetInstallArgs({"-q", "-5"})->Quality(), -5);
}

TEST_F(GetInstallArgsTest, InvalidCommandLinesThrowAndWriteNothing) {
  // Both integer limits are exceeded by one, and a full-width digit is refused although Unicode
  // counts it as a digit. Group separators, exponents and hex are refused as well. An option that
  // needs a value but ends the line is an error, even after valid options.
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "abc"},
      {"-q", "2147483648"},
      {"-q", "-2147483649"},
      {"-q", "4.5"},
      {"-q", ""},
      {"-q", "   "},
      {"-q", "+"},
      {"-q", "1 2"},
      {"-q", "0x10"},
      {"-q", "1e3"},
      {"-q", "1,000"},
      {"-q", "+-5"},
      {"-q", "- 5"},
      {"-q", "99999999999999999999"},
      {"-q", "５"},
      {"-q"},
      {"-d", "--quality"},
      {"-u"},
      {"-a", "1", "-p"},
      // Every -q is converted when reached, so a valid later value does not save the run.
      {"-q", "abc", "-q", "5"},
  };
  for (const auto& command_line : cases) {
    EXPECT_THROW(Program::GetInstallArgs(command_line), std::invalid_argument)
        << ::testing::PrintToString(command_line);
  }
  // Checked once after all cases, so a file left by any one of them would show.
  EXPECT_EQ(FileCount(), 0u);
}

TEST_F(GetInstallArgsTest, HelpAnywhereIsAnsweredBeforeParsing) {
  // In some lists help stands where a value belongs, as in "-p -h" and "-q /help", and in one it
  // follows an invalid number. Each would give another result if values were parsed first.
  for (const std::vector<std::string>& command_line :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"/help"},
                                             {"-p", "-h", "-d"},
                                             {"-q", "abc", "-h"},
                                             {"-q", "/help"}}) {
    // Removes the file of the previous round, so that its presence below proves that this command
    // line wrote it.
    std::filesystem::remove(HelpFile());
    EXPECT_EQ(Program::GetInstallArgs(command_line), nullptr)
        << ::testing::PrintToString(command_line);
    EXPECT_TRUE(std::filesystem::exists(HelpFile()));
    EXPECT_EQ(FileCount(), 1u);
  }
}

// Takes the version from the build settings, so the expected text follows a version change. Each
// line is followed by an empty one, and line ends are CR LF.
std::string ExpectedHelpText() {
  return "Install orbenit products. Version: " +
         std::string(Installer::Base::BuildSettings::SetupVersion()) +
         "\r\n\r\n"
         "   -q, --quality          Default quality for installation\r\n\r\n"
         "   -a, --version          Target product business version\r\n\r\n"
         "   -r, --product-version  Target product real version\r\n\r\n"
         "   -b, --branch           Target product version from selected branch\r\n\r\n"
         "   -s, --silent           Silent installation\r\n\r\n"
         "   -u, --user             User login for silent mode\r\n\r\n"
         "   -p, --password         User password for silent mode\r\n\r\n"
         "   -d, --debug            Debug mode, write log file\r\n\r\n"
         "   -v, --verbose          Verbose mode, write log file with detailed information\r\n\r\n";
}

TEST_F(GetInstallArgsTest, HelpFileIsAppendedByteForByte) {
  // Earlier content has to survive, and each of the two help requests then adds one full copy of
  // the text.
  TestSupport::WriteFile(HelpFile(), "earlier\r\n");
  Program::GetInstallArgs({"-h"});
  Program::GetInstallArgs({"--help"});
  EXPECT_EQ(TestSupport::ReadFile(HelpFile()),
            "earlier\r\n" + ExpectedHelpText() + ExpectedHelpText());
}

TEST_F(GetInstallArgsTest, UnwritableHelpFileIsAnError) {
  // A folder cannot be opened for writing, whatever rights the user running the tests has.
  std::filesystem::create_directory(HelpFile());
  EXPECT_THROW(Program::GetInstallArgs({"-h"}), std::runtime_error);
}

TEST_F(GetInstallArgsTest, HelpFileNameHoldingALinkOrAFifoIsNotWritten) {
  TestSupport::WriteFile(folder_ / "target", "keep");
  std::filesystem::create_symlink(folder_ / "target", HelpFile());
  EXPECT_THROW(Program::GetInstallArgs({"-h"}), std::runtime_error);
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "target"), "keep");

  std::filesystem::remove(HelpFile());
  // The link now points to nothing. Opening it with the right to create files would make "absent",
  // which the check below rules out.
  std::filesystem::create_symlink(folder_ / "absent", HelpFile());
  EXPECT_THROW(Program::GetInstallArgs({"-h"}), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "absent"));

  std::filesystem::remove(HelpFile());
  // With a reader present a writer could open the FIFO at once, so the error has to come from what
  // the entry is and not from a missing reader.
  const FifoWithReader fifo(HelpFile());
  EXPECT_THROW(Program::GetInstallArgs({"-h"}), std::runtime_error);
  EXPECT_EQ(fifo.ReadAvailable(), "");
}

// Main with a stand-in for the installation, which the cases script.
using MainTest = InCurrentFolder;

// The result and the pointer are captured by copy, so the variable behind the pointer must outlive
// the run. The function also logs one entry, which gives Main something to put in the log file.
Program::ExecuteFunction Returning(std::int32_t result, bool* called = nullptr) {
  return [=](std::shared_ptr<const InstallArgs>, std::shared_ptr<Runtime::ILoggerFactory> factory) {
    if (called != nullptr) *called = true;
    factory->CreateLogger("Test")->LogInformation("ran {Result}", {result});
    return result;
  };
}

// The error type is the template argument, so a case can choose which kind of exception Main has
// to handle.
template <typename Error>
Program::ExecuteFunction Throwing(const std::string& message) {
  // The return type is spelled out because the body never returns, and the lambda would otherwise
  // be deduced as returning void.
  return [=](std::shared_ptr<const InstallArgs>,
             std::shared_ptr<Runtime::ILoggerFactory> factory) -> std::int32_t {
    factory->CreateLogger("Test")->LogInformation("ran");
    throw Error(message);
  };
}

TEST_F(MainTest, ExitCodeAndLogFileFollowTheOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Program::ExecuteFunction execute;
    int exit_code;
    bool log_file;
  };
  // A log file remains when debug or verbose is on, or when the run ended with a non-zero result
  // or an error. Cancellation counts as success with exit code 0, and a result such as 3 is passed
  // on unchanged.
  const Case cases[] = {
      {"success", {}, Returning(0), 0, false},
      {"success -d", {"-d"}, Returning(0), 0, true},
      {"success --verbose", {"--verbose"}, Returning(0), 0, true},
      {"failure", {}, Returning(-1), -1, true},
      {"other non-zero", {}, Returning(3), 3, true},
      {"error", {}, Throwing<std::runtime_error>("boom"), -1, true},
      {"task cancelled", {}, Throwing<Runtime::TaskCanceledError>("gone"), 0, false},
      {"cancelled", {}, Throwing<Runtime::OperationCanceledError>("stop"), 0, false},
      {"cancelled -d", {"-d"}, Throwing<Runtime::OperationCanceledError>("stop"), 0, true},
  };
  for (const Case& test_case : cases) {
    // Each case starts without a log file, so one left by the previous case cannot be mistaken for
    // its own.
    std::filesystem::remove(LogFile());
    EXPECT_EQ(Program::Main(test_case.args, test_case.execute), test_case.exit_code)
        << test_case.name;
    EXPECT_EQ(std::filesystem::exists(LogFile()), test_case.log_file) << test_case.name;
    if (test_case.log_file) {
      EXPECT_NE(TestSupport::ReadFile(LogFile()).find(" INFO [Test] ran"), std::string::npos)
          << test_case.name;
    }
  }
}

TEST_F(MainTest, ErrorIsLoggedCriticalWithItsFullText) {
  EXPECT_EQ(Program::Main({}, Throwing<std::runtime_error>("no session")), -1);
  std::string log = TestSupport::ReadFile(LogFile());
  // Only the end of the log is compared, because a stamp that varies comes before it. The space
  // before the first line break belongs to the message.
  const std::string tail =
      " CRIT [SetupProgram] Execute command exception: no session \r\n"
      "std::runtime_error: no session\r\n\r\n";
  // Asserted first, because the subtraction below would wrap around for a log shorter than the
  // tail.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
}

TEST_F(MainTest, CancellationLogsNothing) {
  // Debug is on so that a log file exists, as a cancelled run would otherwise leave nothing to
  // search.
  EXPECT_EQ(Program::Main({"-d"}, Throwing<Runtime::TaskCanceledError>("gone")), 0);
  EXPECT_EQ(TestSupport::ReadFile(LogFile()).find("CRIT"), std::string::npos);
}

TEST_F(MainTest, LongerEarlierLogFileIsReplacedWhole) {
  // Far longer than the new log, so writing over it without removing the old content would leave a
  // tail of x.
  TestSupport::WriteFile(LogFile(), std::string(100000, 'x'));
  EXPECT_EQ(Program::Main({"-d"}, Returning(0)), 0);
  std::string log = TestSupport::ReadFile(LogFile());
  EXPECT_EQ(log.find('x'), std::string::npos);
  // Seven characters up to the 0 and two line breaks of two bytes make 11, so the new entry ends
  // the file.
  EXPECT_EQ(log.substr(log.size() - 11), "] ran 0\r\n\r\n") << log;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat failed");
  return status.st_ino;
}

// An earlier log that is its file's only link is rewritten in place, mode included; a file that
// is also known by another name is replaced, and that name keeps what it holds.
TEST_F(MainTest, EarlierLogIsRewrittenInPlaceOnlyWhenItIsItsFilesOnlyLink) {
  TestSupport::WriteFile(LogFile(), std::string(100000, 'x'));
  std::filesystem::permissions(LogFile(), std::filesystem::perms(0640));
  const ino_t earlier = InodeOf(LogFile());
  EXPECT_EQ(Program::Main({"-d"}, Returning(0)), 0);
  EXPECT_EQ(InodeOf(LogFile()), earlier);
  EXPECT_EQ(std::filesystem::status(LogFile()).permissions(), std::filesystem::perms(0640));
  const std::string log = TestSupport::ReadFile(LogFile());
  EXPECT_EQ(log.find('x'), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 11), "] ran 0\r\n\r\n") << log;

  std::filesystem::create_hard_link(LogFile(), folder_ / "other name");
  EXPECT_EQ(Program::Main({}, Returning(-1)), -1);
  EXPECT_NE(InodeOf(LogFile()), earlier);
  EXPECT_NE(TestSupport::ReadFile(LogFile()).find("] ran -1"), std::string::npos);
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "other name"), log);
}

TEST_F(MainTest, LogFileReplacesALinkOrAFifoAtItsName) {
  TestSupport::WriteFile(folder_ / "target", "keep");
  std::filesystem::create_symlink(folder_ / "target", LogFile());
  EXPECT_EQ(Program::Main({"-d"}, Returning(0)), 0);
  EXPECT_EQ(TestSupport::ReadFile(folder_ / "target"), "keep");
  // symlink_status does not follow links, so this shows that the name itself is now a regular file
  // and not a link to one.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(LogFile())));
  EXPECT_NE(TestSupport::ReadFile(LogFile()).find("] ran 0"), std::string::npos);

  std::filesystem::remove(LogFile());
  std::filesystem::create_symlink(folder_ / "absent", LogFile());
  // No debug flag this time: the failing result alone causes the log to be written.
  EXPECT_EQ(Program::Main({}, Returning(-1)), -1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "absent"));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(LogFile())));

  std::filesystem::remove(LogFile());
  const FifoWithReader fifo(LogFile());
  EXPECT_EQ(Program::Main({"-d"}, Returning(0)), 0);
  // The read end was open during the run, so bytes written to the FIFO would be waiting here.
  EXPECT_EQ(fifo.ReadAvailable(), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(LogFile())));
}

TEST_F(MainTest, HelpAndInvalidCommandLinesNeverRunTheInstallation) {
  // Both runs share the flag, so it stays false only if neither of them reached the installation.
  bool called = false;
  EXPECT_EQ(Program::Main({"-p", "-h", "-d"}, Returning(0, &called)), 0);
  EXPECT_EQ(Program::Main({"-d", "-q", "4.5"}, Returning(0, &called)), -1);
  EXPECT_FALSE(called);
  EXPECT_TRUE(std::filesystem::exists(HelpFile()));
  // The one file is the help text. The invalid command line had -d and still left no log.
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(MainTest, UnwritableFilesEndTheRunInOrder) {
  std::filesystem::create_directory(LogFile());
  // A log that cannot be written does not change the outcome: 0 stays 0, and the failing runs
  // below keep their own code.
  EXPECT_EQ(Program::Main({"-d"}, Returning(0)), 0);
  EXPECT_EQ(Program::Main({}, Returning(-1)), -1);
  EXPECT_EQ(Program::Main({}, Throwing<std::runtime_error>("boom")), -1);
  std::filesystem::create_directory(HelpFile());
  // Writing the help text is all such a run does, so failing at it gives -1, unlike a failed log.
  EXPECT_EQ(Program::Main({"-h"}, Returning(0)), -1);
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup
