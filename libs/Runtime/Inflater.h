#pragma once

#include <cstddef>
#include <memory>

namespace Runtime {

// Raw Deflate data, without a zlib or gzip wrapper, inflated by zlib. One object inflates any
// number of streams one after another, so that zlib's state and window are allocated once.
class Inflater {
 public:
  struct Result {
    std::size_t produced = 0;
    // The stream's last block has been inflated.
    bool ended = false;
    // zlib's code of corrupt data or a failure, 0 for none.
    int error = 0;
  };

  Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  // Begins a new stream.
  void Start();
  // The input stays the caller's until it is used up.
  void SetInput(const char* data, std::size_t size);
  bool NeedsInput() const;
  // Inflates into the output as far as the input and the output's size allow.
  Result Inflate(char* output, std::size_t size);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace Runtime
