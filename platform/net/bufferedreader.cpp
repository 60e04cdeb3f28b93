#include "platform/net/bufferedreader.h"

#include <algorithm>
#include <cstring>

#include "platform/net/socketerrors.h"

namespace gravix {

std::string BufferedReader::ReadLn(std::size_t maxLength) {
  for (;;) {
    const std::size_t available = end_ - begin_;
    // A line feed may sit at most maxLength bytes in; look no further.
    const std::size_t window = std::min(available, maxLength + 1);
    const char* begin = data_.get() + begin_;
    const void* lf = window > 0 ? std::memchr(begin, '\n', window) : nullptr;
    if (lf != nullptr) {
      std::size_t length = static_cast<const char*>(lf) - begin;
      const std::size_t consumed = length + 1;
      if (length > 0 && begin[length - 1] == '\r') --length;
      std::string line(begin, length);
      begin_ += consumed;
      return line;
    }
    if (available > maxLength) throw LineTooLong();
    Fill();
  }
}

void BufferedReader::ReadExact(std::size_t count, std::string& out) {
  while (count > 0) {
    if (begin_ == end_) Fill();
    const std::size_t take = std::min(count, end_ - begin_);
    out.append(data_.get() + begin_, take);
    begin_ += take;
    count -= take;
  }
}

void BufferedReader::Fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // Everything is consumed: a buffer a long line made large goes back, so
    // that a connection waiting for its next line holds little memory.
    if (capacity_ > kInitialCapacity) {
      data_.reset();
      capacity_ = 0;
    }
  }
  if (capacity_ == 0) {
    data_ = std::make_unique_for_overwrite<char[]>(kInitialCapacity);
    capacity_ = kInitialCapacity;
  }
  if (end_ == capacity_) {
    const std::size_t held = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(data_.get(), data_.get() + begin_, held);
    } else {
      // The unconsumed bytes fill the buffer: a line longer than it is still
      // arriving (ReadLn bounds how long).
      auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
      std::memcpy(larger.get(), data_.get(), held);
      data_ = std::move(larger);
      capacity_ *= 2;
    }
    begin_ = 0;
    end_ = held;
  }
  const std::size_t got = source_.Read(data_.get() + end_, capacity_ - end_);
  if (got == 0) throw ConnectionClosed();
  end_ += got;
}

}  // namespace gravix
