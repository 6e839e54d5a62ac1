#pragma once

#include <filesystem>
#include <string>

#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"
#include "Runtime/CancellationToken.h"
#include "Runtime/ZipArchive.h"
#include "TestFolder.h"
#include "ZipWriter.h"

namespace EndToEnd {

// The stand-in Fendrel replaces itself with the fake, so that the process the installer starts,
// and kills on cancellation, is the fake itself. A plan whose lines must be read lets the fake
// linger a moment ("sleep_ms"): the installer stops reading a tool's output once it sees the
// tool has ended.
inline constexpr const char* kFendrelWrapper =
    "#!/bin/sh\n"
    "exec \"$(/usr/bin/dirname \"$0\")/fake-fendrel\" \"$@\"\n";

// Writes the archive of a stand-in Fendrel that follows the plan (see tests/fakes/FakeFendrel)
// and yields the folder checksum of its unpacked content, which the approval hands out.
inline std::string WriteFendrelArchive(const std::filesystem::path& fake_fendrel,
                                       const std::string& plan,
                                       const std::filesystem::path& archive) {
  std::filesystem::create_directories(archive.parent_path());
  TestSupport::WriteZip(archive, {{"fendrel", kFendrelWrapper, 0100755},
                                  {"fake-fendrel", TestSupport::ReadFile(fake_fendrel), 0100755},
                                  {"fendrel.json", R"({"run": "fendrel"})"},
                                  {"fake-fendrel-plan.json", plan}});
  TestSupport::TestFolder unpacked;
  Runtime::ExtractZipToDirectory(archive, unpacked.Path());
  return Orbenit::Platform::CheckSum::Calculator::DirectoryCheckSum::Calculate(
      unpacked.Path().string(), {}, Runtime::CancellationToken::None());
}

}  // namespace EndToEnd
