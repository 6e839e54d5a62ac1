#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "InstallationProgress/WebSetupProgress.h"
#include "Logger/SetupLoggerFactory.h"
#include "Runtime/Errors.h"

namespace Orbenit::Platform::Product::Setup::InstallationProgress {
namespace {

// Records what the progress sends; can be told to fail its calls.
class RecordingSession : public WebSetups::IWebSetupSession {
 public:
  std::string SetupToken() const override { return "setup-token"; }
  std::string MinQuillonVersion() const override { return "1.0"; }
  Runtime::CancellationToken InstallationClosed() const override { return {}; }
  WebSetups::InstallationData WaitApprove() override { throw std::logic_error("not used"); }
  void SetSilent(const std::string&, const std::string&,
                 const Runtime::CancellationToken&) override {}
  void Complete(const std::optional<std::string>&, const Runtime::CancellationToken&) override {}
  void Dispose() override {}

  // Fails before recording, so a failed call leaves nothing in the list. The cast shows negative
  // values as large unsigned numbers: -3 becomes 4294967293.
  void SetProgress(std::int32_t percent, const Runtime::CancellationToken&) override {
    if (fail) throw std::runtime_error("SetProgress failed");
    std::lock_guard lock(mutex);
    progress.push_back(static_cast<std::uint32_t>(percent));
  }
  void Log(const std::string& message, const Runtime::CancellationToken&) override {
    if (fail) throw std::runtime_error("Log failed");
    std::lock_guard lock(mutex);
    logs.push_back(message);
  }

  bool fail = false;
  std::mutex mutex;
  std::vector<std::uint32_t> progress;
  std::vector<std::string> logs;
};

class WebSetupProgressTest : public ::testing::Test {
 protected:
  // Builds a step directly with the given start and weight, so a test can pick the numbers without
  // first starting other steps on progress_.
  void ReportOnANewStep(std::int32_t start, std::int32_t weight, std::int32_t current,
                        std::int32_t max) {
    WebSetupProgress::WebSetupProgressProcess step(
        session_,
        Logger::SetupLoggerFactory(buffer_, std::make_shared<Args::InstallArgs>())
            .CreateLogger("WebSetupProgress"),
        start, weight);
    step.Report(current, max, {});
  }

  std::string LogText() {
    std::lock_guard lock(buffer_->Mutex());
    buffer_->Flush();
    return buffer_->Bytes();
  }

  std::shared_ptr<Logger::LogBuffer> buffer_ = std::make_shared<Logger::LogBuffer>();
  std::shared_ptr<RecordingSession> session_ = std::make_shared<RecordingSession>();
  // Must stay below buffer_ and session_, which its initializer uses.
  WebSetupProgress progress_{
      session_, Logger::SetupLoggerFactory(buffer_, std::make_shared<Args::InstallArgs>())
                    .CreateLogger("WebSetupProgress")};
};

TEST_F(WebSetupProgressTest, StepsOfAnInstallationStartAtTheirShare) {
  progress_.Start({});
  EXPECT_TRUE(session_->logs.empty());
  auto one = progress_.StartStep("Install product", "Components", 30, {});
  auto two = progress_.StartStep("Install product", "Components", 60, {});
  auto three = progress_.StartStep("Prepare environment", "Commands", 10, {});
  for (int current : {30, 80, 90, 100}) one->Report(current, 100, {});
  two->Report(2, 7, {});
  two->Skip(1, 2);
  three->Report(1, 3, {});
  EXPECT_EQ(session_->logs, (std::vector<std::string>{"Install product", "Install product",
                                                      "Prepare environment"}));
  EXPECT_EQ(session_->progress, (std::vector<std::uint32_t>{9, 24, 27, 30, 47, 93}));

  std::string log = LogText();
  EXPECT_NE(log.find("INFO [WebSetupProgress] Start installation\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("] Start step Prepare environment\r\n"), std::string::npos);
  EXPECT_NE(log.find("] 30/100 (9%)\r\n"), std::string::npos);
  EXPECT_NE(log.find("] 2/7 (47.14286%)\r\n"), std::string::npos);
  // A skipped report is logged as a sent one is, and sends nothing.
  EXPECT_NE(log.find("] 1/2 (60%)\r\n"), std::string::npos);
  EXPECT_NE(log.find("] 1/3 (93.333336%)\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Components"), std::string::npos);

  progress_.Start({});
  auto again = progress_.StartStep("Install product", "Components", 30, {});
  again->Report(100, 100, {});
  EXPECT_EQ(session_->progress.back(), 30u);
}

// 150 of 100 gives 30 + 1.5 * 60 = 120, beyond the step's own end. The division is done in
// floating point, so a maximum of 0 yields an infinity or NaN in the log, and 0 is sent.
TEST_F(WebSetupProgressTest, ValuesAreNeitherCheckedNorClamped) {
  struct Case {
    std::int32_t start, weight, current, max;
    std::uint32_t sent;
    const char* logged;
  };
  const Case cases[] = {
      {30, 60, 150, 100, 120, "150/100 (120%)"},       {30, 60, 5, 0, 0, "5/0 (Infinity%)"},
      {30, 60, -5, 0, 0, "-5/0 (-Infinity%)"},         {30, 60, 0, 0, 0, "0/0 (NaN%)"},
      {0, 30, -10, 100, 4294967293u, "-10/100 (-3%)"},
  };
  for (const Case& c : cases) {
    ReportOnANewStep(c.start, c.weight, c.current, c.max);
    EXPECT_EQ(session_->progress.back(), c.sent) << c.logged;
    EXPECT_NE(LogText().find(std::string("] ") + c.logged + "\r\n"), std::string::npos) << c.logged;
  }
}

TEST_F(WebSetupProgressTest, SinglePrecisionIsRoundedAfterEachOperation) {
  // Computed in double precision and rounded to single precision once, these would read
  // 47.142857, 56.666668 and 73.63636; unrounded, the last row would read 93.33333333333333.
  struct Case {
    std::int32_t start, weight, current, max;
    const char* logged;
  };
  const Case cases[] = {
      {30, 60, 2, 7, "2/7 (47.14286%)"},
      {30, 60, 4, 9, "4/9 (56.666664%)"},
      {30, 60, 8, 11, "8/11 (73.63637%)"},
      {90, 10, 1, 3, "1/3 (93.333336%)"},
  };
  for (const Case& c : cases) {
    ReportOnANewStep(c.start, c.weight, c.current, c.max);
    EXPECT_NE(LogText().find(std::string("] ") + c.logged + "\r\n"), std::string::npos) << c.logged;
  }
  // The conversion cuts toward zero, then keeps the low 32 bits: 4294967296 + 8192 leaves 8192.
  // The largest float gives -1, the low half of the largest 64-bit integer, and NaN gives 0.
  EXPECT_EQ(WebSetupProgress::ToSentValue(-0.9f), 0);
  EXPECT_EQ(WebSetupProgress::ToSentValue(4294967296.0f + 4096.0f * 2), 8192);
  EXPECT_EQ(WebSetupProgress::ToSentValue(std::numeric_limits<float>::max()), -1);
  EXPECT_EQ(WebSetupProgress::ToSentValue(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(WebSetupProgressTest, FailedSessionCallsLeaveNoTrace) {
  progress_.Start({});
  session_->fail = true;
  // StartStep logs first and then calls the session, so the log line is there although the call
  // failed.
  EXPECT_THROW(progress_.StartStep("Install product", "Components", 30, {}), std::runtime_error);
  EXPECT_NE(LogText().find("Start step Install product"), std::string::npos);
  session_->fail = false;
  auto step = progress_.StartStep("Install product", "Components", 30, {});
  session_->fail = true;
  EXPECT_THROW(step->Report(30, 100, {}), std::runtime_error);
  // Report works the other way round and logs only after the session has taken the value.
  EXPECT_EQ(LogText().find("30/100"), std::string::npos);
  session_->fail = false;
  // Had the failed StartStep counted its weight, this step would start at 30 and end at 60.
  step->Report(100, 100, {});
  EXPECT_EQ(session_->progress.back(), 30u);  // the failed step added nothing to the share
}

}  // namespace
}  // namespace Orbenit::Platform::Product::Setup::InstallationProgress
