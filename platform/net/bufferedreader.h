// The line reader of a connection: command lines and exact byte counts read
// through one buffer from a byte source (a socket, or a test's text).
//
// The buffer is small while a connection sits idle: it starts at
// BufferedReader::kInitialCapacity, doubles only while one line needs more
// room, and a grown buffer is given back as soon as every byte in it has been
// consumed. Nothing is zero-filled; a read fills only what arrives.
//
// Threading: a BufferedReader and its source are used by one thread at a
// time (a connection's own thread).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace gravix {

// The line length limit a reader applies unless its caller gives another:
// the most bytes that may precede the line feed of a command line.
inline constexpr std::size_t kMaxLineLength = 16384;

// Where a BufferedReader gets its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer` and returns how many, at
  // least 1, blocking until some arrive. Returns 0 when the peer closed its
  // side in an orderly way. Throws (SocketError or derived) on failure.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
};

// Reads command lines and exact byte counts from a ByteSource through one
// buffer, so that a counted string sent right after a line is not lost.
// Not thread-safe: one reader per connection thread.
class BufferedReader {
 public:
  // The buffer's size while no line needs more; also the most bytes one
  // read from the source asks for while it has not grown.
  static constexpr std::size_t kInitialCapacity = 4096;

  explicit BufferedReader(ByteSource& source) : source_(source) {}
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Returns the next line without its line feed; a carriage return directly
  // before the line feed is removed too. Throws LineTooLong when
  // more than `maxLength` bytes precede the line feed (a carriage return
  // counted) or arrive without one. Throws ConnectionClosed when the
  // source ends before a line feed; a partial line is dropped. Errors of the
  // source propagate; the bytes read before them stay buffered.
  std::string ReadLn(std::size_t maxLength = kMaxLineLength);

  // Reads exactly `count` bytes and appends them to `out`, waiting until they
  // have all arrived. Throws ConnectionClosed when the source ends
  // first. Grows `out` only by what has arrived.
  void ReadExact(std::size_t count, std::string& out);

  // Bytes the buffer has room for now (0 before the first read): at most
  // kInitialCapacity whenever the reader waits for bytes with nothing
  // unconsumed, and never more than twice the longest line it had to hold.
  std::size_t Capacity() const { return capacity_; }

 private:
  // Reads more bytes from the source behind the unconsumed ones, making room
  // first (moving them to the front, or a larger buffer when they fill it);
  // throws ConnectionClosed at the source's end.
  void Fill();

  ByteSource& source_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace gravix
