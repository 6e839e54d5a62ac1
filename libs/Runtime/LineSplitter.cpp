/*
 * Walks each chunk byte by byte, carrying the unfinished line and a CR flag from one Feed to the
 * next, until Finish.
 */
#include "Runtime/LineSplitter.h"

#include <utility>

namespace Runtime {

void LineSplitter::Feed(std::string_view chunk, const LineSink& sink) {
  for (char c : chunk) {
    if (skip_line_feed_) {
      skip_line_feed_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      // "a\r" followed by "\nb" gives "a" once, with no empty line.
      skip_line_feed_ = c == '\r';
      sink(std::exchange(pending_, std::string()));
    } else {
      pending_ += c;
    }
  }
}

void LineSplitter::Finish(const LineSink& sink) {
  if (!pending_.empty()) sink(std::exchange(pending_, std::string()));
  skip_line_feed_ = false;
}

}  // namespace Runtime
