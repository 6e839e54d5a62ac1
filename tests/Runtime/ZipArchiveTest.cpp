/*
 * Checks Runtime::ExtractZipToDirectory against real archives and real folders on disk. A test
 * writes an archive with WriteZip, extracts it into a destination folder beside it and then
 * compares contents, modes and links, or expects an error that names the reason. Damage that
 * WriteZip is not asked for is made afterwards: the test reads the archive as bytes, changes some
 * of them and writes the file back. OneEntryArchive finds the places to change for that. Paths
 * come from the fixture, while the umask belongs to the whole process and is restored by
 * ScopedUmask.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <random>

#include "OtherUser.h"
#include "Runtime/ZipArchive.h"
#include "TestFolder.h"
#include "ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
using TestSupport::WriteZip;
using TestSupport::ZipEntry;

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// setuid, setgid and sticky bits beside the nine permission bits, so a special bit left on a file
// makes a comparison such as 0755 fail.
unsigned ModeOf(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat failed");
  return status.st_mode & 07777;
}

// Whether the file's owner may open it for reading and writing. Root may open anything, so then
// the test folder is handed to another account, which tries in a process of its own.
bool OwnerCanReadAndWrite(const fs::path& file, const fs::path& test_folder) {
  // The test program exits with 0 only when both conditions hold, so a file that can be read but
  // not written counts as a failure.
  return TestSupport::RunAsOtherUser(
             {"/usr/bin/test", "-r", file.string(), "-a", "-w", file.string()}, test_folder) == 0;
}

// Passes only when a std::runtime_error is thrown whose text contains the reason; the rest of the
// message is free to change. An exception of another type is not caught here and fails the test by
// leaving it.
void ExpectExtractionFails(const fs::path& archive, const fs::path& destination,
                           const std::string& reason) {
  try {
    Runtime::ExtractZipToDirectory(archive, destination);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
  }
}

// The folder must stay the first member, since the two paths are built from it and members are
// initialized in the order of declaration. The destination is only a path here: a test that needs
// the folder beforehand creates it.
class ZipArchiveTest : public ::testing::Test {
 protected:
  TestSupport::TestFolder folder_;
  fs::path archive_ = folder_ / "files.zip";
  fs::path destination_ = folder_ / "dest";
};

TEST_F(ZipArchiveTest, ExtractsEveryEntryReplacingFilesAndKeepingOthers) {
  // The set mixes entries that name a folder by a trailing slash, a file whose parent folder has
  // an entry only in part (linux/native has none), backslashes as separators and a leading "./".
  WriteZip(archive_, {{"fendrel.json", "{\"run\":\"Fendrel\"}"},
                      {"runtimes/", ""},
                      {"runtimes/linux/native/lib.so", std::string(200000, 'x')},
                      {"win\\lib\\y.dll", "backslash separated"},
                      {"empty/", ""},
                      {"./dot/z.txt", "z"}});
  // The old file is longer than the new one, so a write that did not cut it off would leave its
  // tail behind and show in the comparison.
  WriteFile(destination_ / "fendrel.json", "an older and much longer version of the file");
  WriteFile(destination_ / "stays.txt", "not in the archive");

  Runtime::ExtractZipToDirectory(archive_, destination_);

  EXPECT_EQ(ReadFile(destination_ / "fendrel.json"), "{\"run\":\"Fendrel\"}");
  EXPECT_EQ(ReadFile(destination_ / "runtimes/linux/native/lib.so"), std::string(200000, 'x'));
  // On Linux a backslash is an ordinary character in a file name, so this holds only if the name
  // was split at the backslashes into folders.
  EXPECT_EQ(ReadFile(destination_ / "win/lib/y.dll"), "backslash separated");
  EXPECT_EQ(ReadFile(destination_ / "dot/z.txt"), "z");
  EXPECT_TRUE(fs::is_directory(destination_ / "empty"));
  EXPECT_EQ(ReadFile(destination_ / "stays.txt"), "not in the archive");
}

TEST_F(ZipArchiveTest, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  const fs::path outside = folder_ / "outside.txt";
  WriteFile(outside, "must stay");
  fs::create_directories(destination_);
  fs::create_symlink(outside, destination_ / "a.txt");
  WriteZip(archive_, {{"a.txt", "from the archive"}});

  Runtime::ExtractZipToDirectory(archive_, destination_);

  // The link itself must be gone: reading a.txt alone would give the same text if the entry had
  // been written through the link.
  EXPECT_FALSE(fs::is_symlink(destination_ / "a.txt"));
  EXPECT_EQ(ReadFile(destination_ / "a.txt"), "from the archive");
  EXPECT_EQ(ReadFile(outside), "must stay");
}

TEST_F(ZipArchiveTest, AnEntryLeadingOutsideFailsBeforeAnythingIsWritten) {
  for (const std::string name :
       {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "a\\..\\..\\evil.txt", "/tmp/evil.txt",
        "\\evil.txt", "C:evil.txt", "c:\\evil.txt", "..", "a/.."}) {
    SCOPED_TRACE(name);
    // Starts each name without a destination, so that a good.txt from an earlier round cannot be
    // mistaken for one written now.
    fs::remove_all(destination_);
    // The harmless entry comes first: its absence afterwards shows that the names are checked
    // before the first entry is written, and not one by one on the way.
    WriteZip(archive_, {{"good.txt", "good"}, {name, "evil"}});
    ExpectExtractionFails(archive_, destination_, "outside the specified destination directory");
    EXPECT_FALSE(fs::exists(destination_ / "good.txt"));
    // This is where a climbing name would land: "a/../../evil.txt" goes into a, back to the
    // destination and then up to the test folder.
    EXPECT_FALSE(fs::exists(folder_ / "evil.txt"));
  }
}

// A link on disk to a folder outside must not carry an entry there, whether the entry's folder
// or a folder above it is the link.
TEST_F(ZipArchiveTest, AFolderLinkOnTheWayFailsAndWritesNothingThroughIt) {
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(destination_ / "lib");
  fs::create_directory_symlink(outside, destination_ / "sub");
  // Here the link is one level down, below a real folder, so looking at the first part of the path
  // alone would miss it.
  fs::create_directory_symlink(outside, destination_ / "lib" / "native");
  for (const std::string name :
       {"sub/a.txt", "sub\\a.txt", "sub/deeper/a.txt", "sub/", "sub/new/", "lib/native/x.so"}) {
    SCOPED_TRACE(name);
    WriteZip(archive_, {{name, "evil"}});
    ExpectExtractionFails(archive_, destination_, "outside the specified destination directory");
    // Covers folders as well as files, since "sub/new/" would create a folder and no file.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The folder of one entry stays open for the next ones; a link below it still stops an entry.
TEST_F(ZipArchiveTest, EntriesInAndBelowTheFolderOfTheEntryBeforeFollowNoLink) {
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(destination_ / "lib");
  fs::create_directory_symlink(outside, destination_ / "lib" / "native");
  // The order matters: b.txt reuses the folder of a.txt, c.txt goes below it, d.txt leaves it for
  // the destination itself and e.txt comes back, before the last entry meets the link.
  WriteZip(archive_, {{"lib/a.txt", "a"},
                      {"lib/b.txt", "b"},
                      {"lib/deeper/c.txt", "c"},
                      {"d.txt", "d"},
                      {"lib/e.txt", "e"},
                      {"lib/native/x.so", "evil"}});
  ExpectExtractionFails(archive_, destination_, "outside the specified destination directory");
  EXPECT_TRUE(fs::is_empty(outside));
  // Unlike a name that leads outside, a link is found only when its entry is reached, so the
  // entries before it are already on disk.
  EXPECT_EQ(ReadFile(destination_ / "lib/b.txt"), "b");
  EXPECT_EQ(ReadFile(destination_ / "lib/deeper/c.txt"), "c");
  EXPECT_EQ(ReadFile(destination_ / "d.txt"), "d");
  EXPECT_EQ(ReadFile(destination_ / "lib/e.txt"), "e");
}

// The process's umask for the lifetime of the object.
class ScopedUmask {
 public:
  // The umask call sets the new mask and returns the old one, which the destructor puts back even
  // when a test leaves early.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  // A copy would restore the mask a second time, at the end of its own life.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(ZipArchiveTest, AppliesStoredPermissionsWithoutSpecialBitsAndKeepsThemOpenToTheOwner) {
  const ScopedUmask umask(022);
  // The umask is 022 here. For "locked", 0311 loses nothing to it and gains 0600 for the owner,
  // which gives 0711; for "writeonly", 0020 is masked to 0 and ends as 0600.
  WriteZip(archive_, {{"Fendrel", "tool", 0100755 | S_ISUID | S_ISGID},
                      {"readonly.txt", "r", 0100444},
                      {"sticky.sh", "s", 0101750},
                      {"locked", "x", 0100311},
                      {"writeonly", "w", 0100020},
                      {"link", "target/of/the/link", 0120777}});

  Runtime::ExtractZipToDirectory(archive_, destination_);

  EXPECT_EQ(ModeOf(destination_ / "Fendrel"), 0755u);
  EXPECT_EQ(ModeOf(destination_ / "readonly.txt"), 0644u);
  EXPECT_EQ(ModeOf(destination_ / "sticky.sh"), 0750u);
  EXPECT_EQ(ModeOf(destination_ / "locked"), 0711u);
  EXPECT_EQ(ModeOf(destination_ / "writeonly"), 0600u);
  for (const char* name : {"locked", "writeonly"}) {
    EXPECT_TRUE(OwnerCanReadAndWrite(destination_ / name, folder_.Path())) << name;
  }
  // An entry stored as a link becomes a plain file that holds the target's text, so an archive
  // cannot plant a link; it gets no execute bit although 0777 is stored.
  EXPECT_FALSE(fs::is_symlink(destination_ / "link"));
  EXPECT_EQ(ReadFile(destination_ / "link"), "target/of/the/link");
  EXPECT_EQ(ModeOf(destination_ / "link") & 0111, 0u);

  // A second extraction replaces the read-only file too.
  Runtime::ExtractZipToDirectory(archive_, destination_);
  EXPECT_EQ(ReadFile(destination_ / "readonly.txt"), "r");
}

// Bits that would let other users rewrite the unpacked tool are narrowed by the umask, as for
// any new file; the owner keeps reading and writing even when the umask would take them.
TEST_F(ZipArchiveTest, TheUmaskNarrowsStoredPermissions) {
  struct Case {
    mode_t umask;
    unsigned stored;
    unsigned expected;
  };
  // The owner's read and write bits are added after the mask. With umask 0277, 0755 is cut to 0500
  // and then becomes 0700; with 0677, 0444 is cut to 0 and then becomes 0600.
  for (const Case& c : std::vector<Case>{{022, 0777, 0755},
                                         {022, 0666, 0644},
                                         {002, 0777, 0775},
                                         {077, 0777, 0700},
                                         {077, 0644, 0600},
                                         {0277, 0755, 0700},
                                         {0677, 0444, 0600}}) {
    // The trace shows the numbers in decimal: umask 022 appears as 18 and mode 0777 as 511.
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.stored));
    const ScopedUmask umask(c.umask);
    WriteZip(archive_, {{"tool", "x", 0100000 | c.stored}});
    Runtime::ExtractZipToDirectory(archive_, destination_);
    EXPECT_EQ(ModeOf(destination_ / "tool"), c.expected);
  }
}

TEST_F(ZipArchiveTest, ACorruptedEntryFailsItsCrcCheck) {
  // The last argument has the entry stored without compression, so that its text can be found in
  // the archive's bytes.
  WriteZip(archive_, {{"a.txt", "0123456789-unique-contents", std::nullopt, true}});
  std::string bytes = ReadFile(archive_);
  const std::size_t position = bytes.find("unique-contents");
  ASSERT_NE(position, std::string::npos);
  // One letter is swapped for another, which leaves lengths and offsets intact, so only the
  // checksum can notice it.
  bytes[position] = 'U';
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // extraction opens the file.
  std::ofstream(archive_, std::ios::binary | std::ios::trunc) << bytes;

  ExpectExtractionFails(archive_, destination_, "CRC");
}

// Text and random bytes in turns, so that the archive deflates it and the inflating runs
// through many reads and writes.
std::string MixedContents(std::size_t size) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string contents;
  while (contents.size() < size) {
    for (int i = 0; i < 3000; ++i) contents += "Orbenit " + std::to_string(i % 97) + "\n";
    for (int i = 0; i < 20000; ++i) contents += static_cast<char>(random());
  }
  // A round adds roughly 52,000 bytes and the last one overshoots, so the surplus is cut off here.
  contents.resize(size);
  return contents;
}

// Reads four bytes with the lowest first, as zip stores numbers. The cast to unsigned char keeps a
// byte such as 0xFF from becoming negative and filling the higher bits.
std::uint32_t Read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

void Write32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::size_t Read16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// An archive of one entry: where its fields stand in the local header and in the central
// directory, and where its data begins.
struct OneEntryArchive {
  // Counts on a single entry and no archive comment: the end record is then the last 22 bytes,
  // with the central directory's offset at 16 in it. The local header starts at 0 and has 30 fixed
  // bytes, followed by the name and the extra field, whose lengths stand at 26 and 28.
  explicit OneEntryArchive(std::string archive_bytes) : bytes(std::move(archive_bytes)) {
    central = Read32(bytes, bytes.size() - 22 + 16);
    data = 30 + Read16(bytes, 26) + Read16(bytes, 28);
  }
  std::size_t Method() const { return Read16(bytes, central + 10); }
  // A field at this offset in the local header, and 2 further in the central directory.
  void Change(std::size_t local_offset, std::int64_t by) {
    // A negative change wraps around in 32 bits and so subtracts: -1 becomes 0xFFFFFFFF, and
    // 600000 plus that is 599999. Both headers are changed alike, so that they still agree with
    // each other and only the data contradicts them.
    Write32(bytes, local_offset, Read32(bytes, local_offset) + static_cast<std::uint32_t>(by));
    const std::size_t central_offset = central + local_offset + 2;
    Write32(bytes, central_offset, Read32(bytes, central_offset) + static_cast<std::uint32_t>(by));
  }

  std::string bytes;
  std::size_t central = 0;
  std::size_t data = 0;
};

// Offsets in the local header of fields of four bytes each, as Change expects them.
constexpr std::size_t kCrcField = 14;
constexpr std::size_t kCompressedSizeField = 18;
constexpr std::size_t kSizeField = 22;
constexpr std::size_t kDeflate = 8;

TEST_F(ZipArchiveTest, DeflatedEntriesAreInflatedWholeOneAfterAnother) {
  const std::string large = MixedContents(3'000'000);
  // A small entry follows a large one and a stored entry ends the list, so state left over from
  // inflating one entry would spoil the next.
  WriteZip(archive_, {{"large.bin", large},
                      {"small.txt", std::string(1000, 's')},
                      {"again/large.bin", large.substr(12345)},
                      {"stored.bin", large.substr(0, 70000), std::nullopt, true}});

  Runtime::ExtractZipToDirectory(archive_, destination_);

  EXPECT_EQ(ReadFile(destination_ / "large.bin"), large);
  EXPECT_EQ(ReadFile(destination_ / "small.txt"), std::string(1000, 's'));
  EXPECT_EQ(ReadFile(destination_ / "again/large.bin"), large.substr(12345));
  EXPECT_EQ(ReadFile(destination_ / "stored.bin"), large.substr(0, 70000));
}

// The central directory's size and CRC hold for a deflated entry, and nothing past its size is
// written.
TEST_F(ZipArchiveTest, ADeflatedEntryThatDisagreesWithTheDirectoryFails) {
  const std::string contents = MixedContents(600'000);
  struct Case {
    std::string name;
    std::size_t field;
    std::int64_t by;
    std::string reason;
  };
  for (const Case& c :
       std::vector<Case>{{"CRC one off", kCrcField, 1, "CRC error"},
                         {"size one short", kSizeField, -1, "inconsistent"},
                         {"size one more", kSizeField, 1, "inconsistent"},
                         {"size far short", kSizeField, -500'000, "inconsistent"},
                         {"data cut short", kCompressedSizeField, -8, "Premature end of file"},
                         {"invalid block type", 0, 0, "Zlib error"}}) {
    SCOPED_TRACE(c.name);
    WriteZip(archive_, {{"a.bin", contents}});
    OneEntryArchive archive(ReadFile(archive_));
    // The damage below is meant for a deflate stream, so the test stops if the writer chose to
    // store the data.
    ASSERT_EQ(archive.Method(), kDeflate);
    // A change of 0 marks the case that damages the data and leaves the headers alone.
    if (c.by != 0) {
      archive.Change(c.field, c.by);
    } else {
      // In binary the low bits are 111: the first marks the last block and the other two give the
      // block type 3.
      archive.bytes[archive.data] = 0x07;  // the last block, of the reserved type
    }
    std::ofstream(archive_, std::ios::binary | std::ios::trunc) << archive.bytes;

    ExpectExtractionFails(archive_, destination_, c.reason);
    // Read from the changed bytes, so the limit is the size the archive now claims: 100000 for
    // "size far short".
    const auto declared = static_cast<std::uintmax_t>(Read32(archive.bytes, kSizeField));
    // A failed extraction may leave a partial file or none; only its length is held to a limit.
    if (fs::exists(destination_ / "a.bin")) {
      EXPECT_LE(fs::file_size(destination_ / "a.bin"), declared);
    }
    fs::remove_all(destination_);
  }
}

TEST_F(ZipArchiveTest, AFileThatIsNoArchiveFails) {
  WriteFile(archive_, "this is not a zip archive");
  EXPECT_THROW(Runtime::ExtractZipToDirectory(archive_, destination_), std::runtime_error);
  EXPECT_THROW(Runtime::ExtractZipToDirectory(folder_ / "missing.zip", destination_),
               std::runtime_error);
}

// The library would take an empty file for an archive without entries.
TEST_F(ZipArchiveTest, AnEmptyFileIsNoArchiveButAnArchiveWithoutEntriesIs) {
  WriteFile(archive_, "");
  ExpectExtractionFails(archive_, destination_, "Not a zip archive");

  // The end record alone (libzip writes no file for an archive without entries).
  WriteFile(archive_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Runtime::ExtractZipToDirectory(archive_, destination_);
  // is_empty throws for a missing path, so this also requires that the destination exists by now.
  EXPECT_TRUE(fs::is_empty(destination_));
}

}  // namespace
