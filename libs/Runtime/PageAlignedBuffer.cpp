#include "Runtime/PageAlignedBuffer.h"

#include <new>

namespace Runtime {

PageAlignedBuffer::PageAlignedBuffer(std::size_t size)
    : data_(static_cast<char*>(::operator new (size, std::align_val_t{kAlignment}))), size_(size) {}

PageAlignedBuffer::~PageAlignedBuffer() { ::operator delete (data_, std::align_val_t{kAlignment}); }

}  // namespace Runtime
