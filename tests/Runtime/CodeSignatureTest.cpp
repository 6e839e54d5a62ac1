#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Runtime/CodeSignature.h"
#include "TestFolder.h"

namespace Runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The smallest PE image that the signing tool takes: the DOS header, the PE headers of a 32-bit
// program with one code section, and that section (one "ret").
std::string MinimalPeImage() {
  constexpr std::size_t kPe = 0x40;                // e_lfanew
  constexpr std::size_t kOptional = kPe + 4 + 20;  // after the signature and the file header
  constexpr std::size_t kSection = kOptional + 224;
  std::string image(0x400, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPe);
  image.replace(kPe, 4, std::string("PE\0\0", 4));
  Put16(image, kPe + 4, 0x14C);            // i386
  Put16(image, kPe + 6, 1);                // one section
  Put16(image, kPe + 20, 224);             // size of the optional header
  Put16(image, kPe + 22, 0x0102);          // executable, 32-bit
  Put16(image, kOptional, 0x10B);          // PE32
  Put32(image, kOptional + 16, 0x1000);    // entry point
  Put32(image, kOptional + 28, 0x400000);  // image base
  Put32(image, kOptional + 32, 0x1000);    // section alignment
  Put32(image, kOptional + 36, 0x200);     // file alignment
  Put16(image, kOptional + 40, 4);         // operating system version
  Put16(image, kOptional + 48, 4);         // subsystem version
  Put32(image, kOptional + 56, 0x2000);    // size of the image
  Put32(image, kOptional + 60, 0x200);     // size of the headers
  Put16(image, kOptional + 68, 2);         // Windows GUI
  Put32(image, kOptional + 92, 16);        // data directories
  image.replace(kSection, 5, ".text");
  Put32(image, kSection + 8, 0x200);        // virtual size
  Put32(image, kSection + 12, 0x1000);      // virtual address
  Put32(image, kSection + 16, 0x200);       // size of raw data
  Put32(image, kSection + 20, 0x200);       // pointer to raw data
  Put32(image, kSection + 36, 0x60000020);  // code, executable, readable
  image[0x200] = static_cast<char>(0xC3);
  return image;
}

void RunShell(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

TEST(CodeSignatureVerifierTest, TrustsOnlyAnIntactSignatureThatChainsToTheRoots) {
  TestSupport::TestFolder folder;
  const std::string dir = folder.Path().string();
  const fs::path unsigned_file = folder / "unsigned.exe";
  TestSupport::WriteFile(unsigned_file, MinimalPeImage());

  // A test root, and a code-signing certificate that it issued.
  TestSupport::WriteFile(folder / "leaf.cnf",
                         "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=codeSigning\n");
  RunShell("cd " + dir +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
           " -subj /CN=OrbenitTestRoot -addext basicConstraints=critical,CA:true"
           " -addext keyUsage=critical,keyCertSign,cRLSign"
           " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=Signer"
           " && openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
           " -extfile leaf.cnf -out leaf.crt"
           " && osslsigncode sign -certs leaf.crt -key leaf.key -in unsigned.exe -out signed.exe");
  RunShell("cd " + dir +
           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key"
           " -out other.crt -days 2 -subj /CN=OtherRoot");

  std::string tampered = TestSupport::ReadFile(folder / "signed.exe");
  tampered[0x201] = 'x';  // inside the code section, which the signature covers
  TestSupport::WriteFile(folder / "tampered.exe", tampered);

  struct Case {
    std::string file;
    std::string roots;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"signed.exe", "ca.crt", true},    {"signed.exe", "other.crt", false},
      {"tampered.exe", "ca.crt", false}, {"unsigned.exe", "ca.crt", false},
      {"missing.exe", "ca.crt", false},  {"ca.crt", "ca.crt", false},
  };
  for (const Case& c : cases) {
    const CodeSignatureVerifier verifier("/usr/bin/osslsigncode", folder / c.roots);
    EXPECT_EQ(verifier.HasTrustedSignature(folder / c.file, CancellationToken()), c.trusted)
        << c.file << " against " << c.roots;
  }
  EXPECT_FALSE(CodeSignatureVerifier().HasTrustedSignature(folder / "signed.exe", {}))
      << "the system's roots do not know the test root";
  EXPECT_FALSE(CodeSignatureVerifier(folder / "no-such-tool", folder / "ca.crt")
                   .HasTrustedSignature(folder / "signed.exe", {}));
}

// A verifier whose revocation-list server never answers: the check ends as a failed one when the
// time limit passes or the token fires, with the verifier's tree killed, and it waits neither for
// a process that escaped the tree nor for the pipes that process still holds.
TEST(CodeSignatureVerifierTest, ACheckThatNeverEndsFailsAtTheTimeLimitOrTheToken) {
  struct Case {
    std::string name;
    std::chrono::milliseconds time_limit;
    bool cancel;
  };
  for (const Case& c : std::vector<Case>{{"time limit", 500ms, false}, {"token", 60s, true}}) {
    SCOPED_TRACE(c.name);
    TestSupport::TestFolder folder;
    TestSupport::ScopedEnvironment environment;
    const fs::path fake = folder / "osslsigncode";
    fs::copy_file(fs::path(ORBENIT_FAKES_DIR) / "osslsigncode", fake);
    fs::permissions(fake, fs::perms::owner_all);
    environment.Set("FAKE_OSSLSIGNCODE_HANG", "1");
    CodeSignatureVerifier verifier(fake, "/etc/ssl/certs/ca-certificates.crt");
    verifier.SetTimeLimit(c.time_limit);
    CancellationTokenSource source;
    std::thread cancel([&] {
      if (!c.cancel) return;
      std::this_thread::sleep_for(500ms);
      source.Cancel();
    });

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(verifier.HasTrustedSignature(folder / "setup.exe", source.Token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    cancel.join();

    const int child = std::stoi(TestSupport::ReadFile(fake.string() + ".child"));
    const int detached = std::stoi(TestSupport::ReadFile(fake.string() + ".detached"));
    EXPECT_TRUE(TestSupport::WaitUntilEnded(child)) << "the verifier's tree is killed";
    EXPECT_FALSE(TestSupport::HasEnded(detached)) << "the escaped process still holds the pipes";
    ::kill(detached, SIGKILL);
  }
}

}  // namespace
}  // namespace Runtime
