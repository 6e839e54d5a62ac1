/*
 * Gathers text in a pending string and appends it to the stream at 1024 bytes or more, on Flush
 * and on Close.
 */
#include "Logger/LogBuffer.h"

#include <stdexcept>

namespace Orbenit::Platform::Product::Setup::Logger {

void LogBuffer::Write(std::string_view text) {
  ThrowIfClosed();
  pending_.append(text);
  if (pending_.size() >= kWriterBufferSize) {
    Flush();
  }
}

void LogBuffer::WriteLine(std::string_view text) {
  Write(text);
  Write(kNewLine);
}

void LogBuffer::Flush() {
  ThrowIfClosed();
  stream_.append(pending_);
  pending_.clear();
}

void LogBuffer::Close() {
  if (closed_) return;
  // Has to precede the flag, since Flush throws once it is set.
  Flush();
  closed_ = true;
}

void LogBuffer::ThrowIfClosed() const {
  if (closed_) {
    throw std::logic_error("Cannot write to a closed TextWriter.");
  }
}

}  // namespace Orbenit::Platform::Product::Setup::Logger
