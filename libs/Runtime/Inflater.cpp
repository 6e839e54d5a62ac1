#include "Runtime/Inflater.h"

#include <zlib.h>

#include <new>

namespace Runtime {

struct Inflater::Stream {
  z_stream z{};
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {
  // A negative window size asks for raw Deflate data.
  if (inflateInit2(&stream_->z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&stream_->z); }

void Inflater::Start() {
  inflateReset(&stream_->z);
  stream_->z.avail_in = 0;
}

void Inflater::SetInput(const char* data, std::size_t size) {
  stream_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_->z.avail_in = static_cast<uInt>(size);
}

bool Inflater::NeedsInput() const { return stream_->z.avail_in == 0; }

Inflater::Result Inflater::Inflate(char* output, std::size_t size) {
  z_stream& z = stream_->z;
  z.next_out = reinterpret_cast<Bytef*>(output);
  z.avail_out = static_cast<uInt>(size);
  const int status = inflate(&z, Z_NO_FLUSH);
  Result result;
  result.produced = size - z.avail_out;
  result.ended = status == Z_STREAM_END;
  // Z_BUF_ERROR only says that no progress was possible: the input was used up.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) result.error = status;
  return result;
}

}  // namespace Runtime
