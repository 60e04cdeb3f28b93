// Everything a client sends passes through the line reader: command lines
// and, between them, counted strings (handshake, passphrase, PASS password).
// For any byte stream, cut into any pieces, the reader must return exactly
// the lines and strings the framing rules give, or fail with the framing
// errors, and never read outside what arrived.
//
// Input: byte 0 = program length L (1-16), then L program bytes, then the
// stream. In the stream, 0xFE hi lo c stands for byte c repeated hi*256+lo
// times, so that lines around the 16384-byte limit are cheap to reach.
// Program byte p, used in turn: bit 0 clear = read a line, set = read a counted
// string (through a real connection) or p/2 bytes (through a BufferedReader);
// the program bytes also choose how the stream is cut into reads.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcpserver.h"
#include "server/connectionitems.h"

namespace {

constexpr size_t kMaxStream = 60000;  // fits a socket buffer: the writer never blocks

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "linereader_fuzzer: %s\n", what);
  std::abort();
}

std::string ExpandStream(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && out.size() < kMaxStream; ++i) {
    if (data[i] == 0xFE && i + 3 < size) {
      size_t n = static_cast<size_t>(data[i + 1]) << 8 | data[i + 2];
      out.append(std::min(n, kMaxStream - out.size()), static_cast<char>(data[i + 3]));
      i += 3;
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
}

enum class Outcome { kValue, kClosed, kTooLong, kTooLongString };

// What the framing rules give for the next item of `stream` at `pos`.
struct Expected {
  Outcome outcome;
  std::string value;
};

Expected ModelLine(const std::string& stream, size_t& pos) {
  const size_t rest = stream.size() - pos;
  const size_t lf = stream.find('\n', pos);
  const size_t before = lf == std::string::npos ? rest : lf - pos;
  if (before > gravix::kMaxLineLength) return {Outcome::kTooLong, {}};
  if (lf == std::string::npos) return {Outcome::kClosed, {}};
  std::string line = stream.substr(pos, before);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  pos = lf + 1;
  return {Outcome::kValue, line};
}

Expected ModelExact(const std::string& stream, size_t& pos, size_t count) {
  if (stream.size() - pos < count) return {Outcome::kClosed, {}};
  std::string bytes = stream.substr(pos, count);
  pos += count;
  return {Outcome::kValue, bytes};
}

Expected ModelCountedString(const std::string& stream, size_t& pos) {
  Expected item = ModelExact(stream, pos, 4);
  if (item.outcome != Outcome::kValue) return item;
  const int32_t n = gravix::DecodeIntegerItem(item.value);
  if (n <= 0) return {Outcome::kValue, {}};
  if (n > gravix::kMaxCountedStringLength) return {Outcome::kTooLongString, {}};
  return ModelExact(stream, pos, static_cast<size_t>(n));
}

// Hands out the stream in pieces whose sizes the program chooses.
class ChunkedSource : public gravix::ByteSource {
 public:
  ChunkedSource(const std::string& stream, std::string_view program)
      : stream_(stream), program_(program) {}
  size_t Read(char* buffer, size_t capacity) override {
    if (capacity == 0) Fail("asked to read into an empty buffer");
    if (pos_ == stream_.size()) return 0;
    const unsigned char p = program_[reads_++ % program_.size()];
    size_t n = p < 128 ? p % 9 + 1 : (p - 127) * 97;
    n = std::min({n, capacity, stream_.size() - pos_});
    std::copy_n(stream_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  const std::string& stream_;
  std::string_view program_;
  size_t pos_ = 0;
  size_t reads_ = 0;
};

template <typename ReadFn>
bool Check(const Expected& want, ReadFn read) {
  std::optional<Outcome> got;
  std::string value;
  try {
    value = read();
    got = Outcome::kValue;
  } catch (const gravix::ECountedStringTooLong&) {
    got = Outcome::kTooLongString;
  } catch (const gravix::LineTooLong&) {
    got = Outcome::kTooLong;
  } catch (const gravix::ConnectionClosed&) {
    got = Outcome::kClosed;
  }
  if (*got != want.outcome) Fail("reader outcome differs from the framing rules");
  if (*got == Outcome::kValue && value != want.value) Fail("reader returned other bytes");
  return *got == Outcome::kValue;
}

void RunBufferedReader(const std::string& stream, std::string_view program) {
  ChunkedSource source(stream, program);
  gravix::BufferedReader reader(source);
  size_t pos = 0;
  for (size_t step = 0; step < 64; ++step) {
    const unsigned char p = program[step % program.size()];
    bool more;
    if (p & 1) {
      const size_t count = p >> 1;
      Expected want = ModelExact(stream, pos, count);
      more = Check(want, [&] {
        std::string out;
        reader.ReadExact(count, out);
        return out;
      });
    } else {
      Expected want = ModelLine(stream, pos);
      more = Check(want, [&] { return reader.ReadLn(); });
    }
    if (!more) return;
  }
}

void RunConnection(const std::string& stream, std::string_view program) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) Fail("socketpair");
  size_t written = 0;
  while (written < stream.size()) {
    ssize_t n = ::write(fds[1], stream.data() + written, stream.size() - written);
    if (n <= 0) Fail("feeding the socket");
    written += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  {
    gravix::TcpConnection connection(fds[0], "127.0.0.1", 1);
    size_t pos = 0;
    for (size_t step = 0; step < 64; ++step) {
      const unsigned char p = program[step % program.size()];
      bool more;
      if (p & 1) {
        Expected want = ModelCountedString(stream, pos);
        more = Check(want, [&] { return ReadCountedString(connection); });
      } else {
        Expected want = ModelLine(stream, pos);
        more = Check(want, [&] { return connection.ReadLn(); });
      }
      if (!more) break;
    }
  }
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t programLen = std::min<size_t>(data[0] % 16 + 1, size - 1);
  std::string_view program(reinterpret_cast<const char*>(data + 1), programLen);
  const std::string stream = ExpandStream(data + 1 + programLen, size - 1 - programLen);
  RunBufferedReader(stream, program);
  RunConnection(stream, program);
  return 0;
}
