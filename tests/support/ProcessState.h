#pragma once

#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace TestSupport {

// True when the process no longer runs: it is gone, only a zombie is left of it, or it was
// reaped while its state was being read.
inline bool HasEnded(int process_id) {
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return true;
  }
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace TestSupport
