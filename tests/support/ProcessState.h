#pragma once

#include <chrono>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <thread>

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

// Waits until HasEnded; false when the process still runs after `timeout`.
inline bool WaitUntilEnded(int process_id,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!HasEnded(process_id)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace TestSupport
