#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Runtime {

// Cuts a byte stream that arrives in chunks into lines: a line ends at CR, LF or CR LF, also
// when the CR and the LF come in different chunks. The text after the last line end is a line
// of its own when it is not empty.
class LineSplitter {
 public:
  using LineSink = std::function<void(std::string line)>;

  void Feed(std::string_view chunk, const LineSink& sink);
  void Finish(const LineSink& sink);

 private:
  std::string pending_;
  bool skip_line_feed_ = false;
};

}  // namespace Runtime
