#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/InputFile.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;
using Runtime::InputFile;

std::vector<std::size_t> PieceSizes(const fs::path& path, std::size_t piece) {
  InputFile file = InputFile::Open(path);
  std::vector<char> buffer(piece);
  std::vector<std::size_t> sizes;
  std::size_t read = 0;
  do {
    read = file.Read(buffer.data(), buffer.size());
    sizes.push_back(read);
  } while (read > 0 && sizes.size() < 1000);
  return sizes;
}

TEST(InputFileTest, ReadsTheWholeFileInPieces) {
  TestSupport::TestFolder folder;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  for (const Case& c : std::vector<Case>{{0, {0}},
                                         {1, {1, 0}},
                                         {4095, {4095, 0}},
                                         {4096, {4096, 0}},
                                         {8192, {4096, 4096, 0}},
                                         {8193, {4096, 4096, 1, 0}}}) {
    SCOPED_TRACE(c.size);
    TestSupport::WriteFile(folder / "file", std::string(c.size, 'x'));
    EXPECT_EQ(PieceSizes(folder / "file", 4096), c.pieces);
  }
}

// Another process appends to the file after it was opened: only what it held then is read,
// whatever the size of the reads.
TEST(InputFileTest, ReadsNothingThatWasAppendedAfterTheOpen) {
  TestSupport::TestFolder folder;
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{128 * 1024}}) {
    SCOPED_TRACE(piece);
    TestSupport::WriteFile(folder / "file", std::string(5000, 'x'));
    InputFile file = InputFile::Open(folder / "file");
    std::ofstream(folder / "file", std::ios::binary | std::ios::app) << std::string(10000, 'y');
    std::vector<char> buffer(piece);
    std::string contents;
    for (std::size_t read; (read = file.Read(buffer.data(), buffer.size())) > 0;) {
      contents.append(buffer.data(), read);
    }
    EXPECT_EQ(contents.size(), 5000u);
    EXPECT_EQ(contents.find('y'), std::string::npos);
  }
}

TEST(InputFileTest, ReadsAFileThatSaysItIsEmptyUntilItsEnd) {
  // Files of /proc report the size 0 and still hold text.
  std::size_t total = 0;
  for (const std::size_t size : PieceSizes("/proc/self/status", 64)) total += size;
  EXPECT_GT(total, 64u);
}

TEST(InputFileTest, OpensNothingButRegularFilesAndNeverWaits) {
  TestSupport::TestFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", folder / "device");
  fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
  fs::create_directory(folder / "folder");
  for (const char* name : {"fifo", "device", "link-to-fifo", "folder", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(InputFile::Open(folder / name), fs::filesystem_error);
  }
}

}  // namespace
