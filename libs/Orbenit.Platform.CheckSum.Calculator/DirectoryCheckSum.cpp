#include "Orbenit.Platform.CheckSum.Calculator/DirectoryCheckSum.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "Runtime/InputFile.h"
#include "Runtime/Md5.h"

namespace Orbenit::Platform::CheckSum::Calculator {
namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = '/';
// The service writes paths with this separator, and it takes part in their order.
constexpr char kOrderSeparator = '\\';
constexpr std::size_t kReadSize = 4096;

std::string ToUpperOrdinal(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      // ASCII maps to itself or to its upper-case letter, as the full mapping below would.
      const char c = static_cast<char>(bytes[i++]);
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not UTF-8: the bytes stand for themselves.
      upper.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    uint8_t encoded[U8_MAX_LENGTH];
    int32_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, u_toupper(c));
    upper.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
  }
  return upper;
}

bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && text.back() == kSeparator;
}

// The text with which every listed path begins: the folder and one separator.
std::string ListingPrefix(const std::string& folder) {
  return EndsWithSeparator(folder) ? folder : folder + kSeparator;
}

// The folder joined with a path: an absolute path stands for itself, an empty one adds nothing.
std::string Combine(const std::string& folder, const std::string& path) {
  if (path.empty()) return folder;
  if (folder.empty() || path.front() == kSeparator) return path;
  return ListingPrefix(folder) + path;
}

struct ListedFile {
  std::string path;
  std::string sort_key;
};

// Every file below the folder, hidden ones included, in the platform's listing order. Links to
// folders are not followed.
std::vector<ListedFile> ListFiles(const std::string& folder) {
  std::vector<ListedFile> files;
  const std::string prefix = ListingPrefix(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    // The iterator builds each path from the folder text, so the rest is the relative path.
    std::string relative = entry.path().native().substr(folder.size());
    if (!relative.empty() && relative.front() == kSeparator) relative.erase(0, 1);
    files.push_back({prefix + relative, {}});
  }
  return files;
}

std::unique_ptr<icu::Collator> CurrentCultureCollator() {
  icu::Locale locale = icu::Locale::getDefault();
  // ICU names the C and POSIX locales en_US_POSIX, whose collation is code-point order; the
  // service's culture for them is the invariant one, whose collation is the root collation.
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    throw std::runtime_error(std::string("Cannot create the collator: ") + u_errorName(status));
  }
  return collator;
}

// Where the part of each path starts whose sort keys give the paths' order. Paths that begin with
// the same text compare as the rests do, unless the text before the rest can change how the rest
// is weighed or compared: when the collation compares accents from the end of the text (French
// backwards secondary ordering), or when it shifts punctuation such as the separator, which
// makes the marks that follow it ignorable (the Thai collation does). Then the whole path takes
// part. Keys of the rest alone cost a fraction when the folder path is long.
std::size_t KeyedPartStart(const icu::Collator& collator, std::size_t common_length) {
  UErrorCode status = U_ZERO_ERROR;
  const UColAttributeValue backwards = collator.getAttribute(UCOL_FRENCH_COLLATION, status);
  const UColAttributeValue alternate = collator.getAttribute(UCOL_ALTERNATE_HANDLING, status);
  const bool rest_decides =
      U_SUCCESS(status) && backwards == UCOL_OFF && alternate == UCOL_NON_IGNORABLE;
  return rest_decides ? common_length : 0;
}

std::string SortKey(const icu::Collator& collator, std::string_view path) {
  std::string written(path);
  std::replace(written.begin(), written.end(), kSeparator, kOrderSeparator);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(written);
  std::string key(64, '\0');
  auto* buffer = reinterpret_cast<uint8_t*>(key.data());
  int32_t size = collator.getSortKey(text, buffer, static_cast<int32_t>(key.size()));
  if (size > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(size));
    buffer = reinterpret_cast<uint8_t*>(key.data());
    size = collator.getSortKey(text, buffer, size);
  }
  key.resize(static_cast<std::size_t>(size));
  return key;
}

// Linguistic order of the paths, which all begin with the same `common_length` characters;
// equal ones keep their listing order.
void Order(std::vector<ListedFile>& files, std::size_t common_length) {
  const std::unique_ptr<icu::Collator> collator = CurrentCultureCollator();
  const std::size_t start = KeyedPartStart(*collator, common_length);
  for (ListedFile& file : files) {
    file.sort_key = SortKey(*collator, std::string_view(file.path).substr(start));
  }
  std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.sort_key < b.sort_key;
  });
}

std::string_view FileName(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The excluded names, each mapped to upper case once, so that a file's name needs mapping only
// once to be looked up.
const std::set<std::string>& UpperCaseExcludedNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> upper;
    for (const std::string& name : DirectoryCheckSum::ExcludedFileNames()) {
      upper.insert(ToUpperOrdinal(name));
    }
    return upper;
  }();
  return names;
}

void FeedFile(const std::string& path, Runtime::Md5& digest,
              const Runtime::CancellationToken& token) {
  Runtime::InputFile file = Runtime::InputFile::Open(path);
  unsigned char buffer[kReadSize];
  while (true) {
    token.ThrowIfCancellationRequested();
    const std::size_t read = file.Read(buffer, sizeof buffer);
    if (read == 0) return;
    digest.Update(buffer, read);
  }
}

}  // namespace

bool OrdinalIgnoreCaseLess::operator()(const std::string& left, const std::string& right) const {
  return ToUpperOrdinal(left) < ToUpperOrdinal(right);
}

const DirectoryCheckSum::NameSet& DirectoryCheckSum::ExcludedFileNames() {
  static const NameSet names = {"appsettings.debug.json", "appsettings.json",
                                "appsettings.prod.json", "appsettings.dev.json",
                                "appsettings.test.json"};
  return names;
}

std::string DirectoryCheckSum::Calculate(const std::string& folder,
                                         const std::vector<std::string>& excluded_paths,
                                         const Runtime::CancellationToken& token) {
  std::vector<std::string> excluded_texts;
  for (const std::string& path : excluded_paths) excluded_texts.push_back(Combine(folder, path));

  std::vector<ListedFile> files = ListFiles(folder);
  std::erase_if(files, [&](const ListedFile& file) {
    return std::any_of(excluded_texts.begin(), excluded_texts.end(), [&](const std::string& text) {
      return file.path.find(text) != std::string::npos;
    });
  });
  Order(files, ListingPrefix(folder).size());

  const std::set<std::string>& excluded_names = UpperCaseExcludedNames();
  // One digest state for the whole tree: each file's digest is fed back in before the next.
  Runtime::Md5 digest;
  for (const ListedFile& file : files) {
    if (excluded_names.contains(ToUpperOrdinal(FileName(file.path)))) continue;
    FeedFile(file.path, digest, token);
    std::optional<Runtime::Md5::Digest> value = digest.Finish();
    if (!value) throw std::runtime_error("Hash is empty!");
    digest.Update(value->data(), value->size());
  }
  std::optional<Runtime::Md5::Digest> result = digest.Finish();
  if (!result) throw std::runtime_error("Hash is empty!");
  return Runtime::Md5::ToHex(*result);
}

}  // namespace Orbenit::Platform::CheckSum::Calculator
