#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace Orbenit::Platform::Product::Setup::Logger {

// The in-memory log of a run: a byte stream that grows without limit and one UTF-8 text writer
// over it (no byte order mark, CR LF line end, 1024 characters held before they pass to the
// stream). Writers take Mutex() around each whole entry; the final copy takes it too.
class LogBuffer {
 public:
  static constexpr std::string_view kNewLine = "\r\n";

  std::mutex& Mutex() { return mutex_; }

  // Callers hold Mutex(). Throws std::logic_error once the writer is closed.
  void Write(std::string_view text);
  void WriteLine(std::string_view text);
  void Flush();

  // Every byte flushed into the stream so far. Callers hold Mutex().
  const std::string& Bytes() const { return stream_; }

  // Flushes and closes the writer and the stream; later writes fail.
  void Close();

 private:
  static constexpr std::size_t kWriterBufferSize = 1024;

  void ThrowIfClosed() const;

  std::mutex mutex_;
  std::string pending_;
  std::string stream_;
  bool closed_ = false;
};

}  // namespace Orbenit::Platform::Product::Setup::Logger
