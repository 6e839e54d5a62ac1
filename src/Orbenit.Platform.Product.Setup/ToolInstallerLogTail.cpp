#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Runtime/LineSplitter.h"
#include "ToolInstaller.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

constexpr std::size_t kTailChunkBytes = 64 * 1024;

// A surrogate or a value beyond U+10FFFF, which UTF-8 cannot carry, becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF || U_IS_SURROGATE(code_point)) code_point = 0xFFFD;
  uint8_t encoded[U8_MAX_LENGTH];
  int32_t size = 0;
  U8_APPEND_UNSAFE(encoded, size, code_point);
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
}

// Appends code units of `width` bytes, in the byte order given, to `out` as UTF-8 and returns
// how many bytes it used. Unpaired surrogates become U+FFFD, and so does an incomplete last
// unit once `last` says that no more bytes follow; until then an incomplete unit, and a high
// surrogate whose low half may still come, are left for the next call.
std::size_t DecodeUnits(std::string_view bytes, int width, bool big_endian, bool last,
                        std::string& out) {
  auto unit_at = [&](std::size_t offset) {
    char32_t unit = 0;
    for (int i = 0; i < width; ++i) {
      const int index = big_endian ? i : width - 1 - i;
      unit = (unit << 8) | static_cast<unsigned char>(bytes[offset + index]);
    }
    return unit;
  };
  std::size_t offset = 0;
  while (offset + width <= bytes.size()) {
    char32_t code_point = unit_at(offset);
    std::size_t size = width;
    if (width == 2 && U16_IS_LEAD(code_point)) {
      if (offset + 4 <= bytes.size()) {
        const char32_t low = unit_at(offset + 2);
        if (U16_IS_TRAIL(low)) {
          code_point = U16_GET_SUPPLEMENTARY(code_point, low);
          size = 4;
        }
      } else if (!last) {
        break;
      }
    }
    AppendUtf8(out, code_point);
    offset += size;
  }
  if (last && offset < bytes.size()) {
    AppendUtf8(out, 0xFFFD);
    offset = bytes.size();
  }
  return offset;
}

// Turns a file's bytes, handed over in chunks as they are read, into UTF-8 text: UTF-8 unless
// a byte order mark names UTF-16 or UTF-32 (Windows PowerShell's redirection writes UTF-16).
// UTF-8 passes unchanged; a code unit or surrogate pair that the end of a chunk cuts waits for
// the next chunk.
class TextDecoder {
 public:
  // The text of the next chunk; `last` marks the end of the file.
  std::string Decode(std::string_view bytes, bool last) {
    pending_.append(bytes);
    if (!mark_read_) {
      // The longest mark has four bytes.
      if (pending_.size() < 4 && !last) return {};
      TakeByteOrderMark();
      mark_read_ = true;
    }
    if (width_ == 1) return std::exchange(pending_, std::string());
    std::string text;
    pending_.erase(0, DecodeUnits(pending_, width_, big_endian_, last, text));
    return text;
  }

 private:
  void TakeByteOrderMark() {
    struct Mark {
      std::string_view bytes;
      int width;
      bool big_endian;
    };
    using namespace std::string_view_literals;
    // UTF-32's little-endian mark begins with UTF-16's, so it is tested first.
    static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF"sv, 1, false},
                                      {"\xFF\xFE\x00\x00"sv, 4, false},
                                      {"\x00\x00\xFE\xFF"sv, 4, true},
                                      {"\xFF\xFE"sv, 2, false},
                                      {"\xFE\xFF"sv, 2, true}};
    for (const Mark& mark : kMarks) {
      if (pending_.compare(0, mark.bytes.size(), mark.bytes) != 0) continue;
      width_ = mark.width;
      big_endian_ = mark.big_endian;
      pending_.erase(0, mark.bytes.size());
      return;
    }
  }

  std::string pending_;
  bool mark_read_ = false;
  int width_ = 1;
  bool big_endian_ = false;
};

}  // namespace

std::string ToolInstaller::TailFile(const std::string& path, int max_lines) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open the file " + path);
  // Only the lines kept and one chunk are held, however long the log has grown.
  std::deque<std::string> lines;
  const Runtime::LineSplitter::LineSink keep = [&](std::string line) {
    lines.push_back(std::move(line));
    if (static_cast<int>(lines.size()) > max_lines) lines.pop_front();
  };
  TextDecoder decoder;
  Runtime::LineSplitter splitter;
  std::vector<char> chunk(kTailChunkBytes);
  do {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (file.bad()) throw std::runtime_error("Cannot read the file " + path);
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(file.gcount()));
    splitter.Feed(decoder.Decode(bytes, false), keep);
  } while (file);
  splitter.Feed(decoder.Decode({}, true), keep);
  splitter.Finish(keep);
  std::string tail;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) tail += "\r\n";
    tail += lines[i];
  }
  return tail;
}

}  // namespace Orbenit::Platform::Product::Setup
