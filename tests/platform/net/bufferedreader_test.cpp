#include "platform/net/bufferedreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/net/tcpserver.h"

namespace gravix {
namespace {

// Hands out a fixed text in pieces of at most `chunk` bytes (kLineByLine:
// up to and including the next line feed, as a client sends its requests)
// and records, for every read, how much room the reader offered and how
// large its buffer was. With `failAt` set, the first read that starts at or
// after that offset throws instead, once.
class RecordingSource : public ByteSource {
 public:
  static constexpr std::size_t kLineByLine = 0;

  RecordingSource(std::string text, std::size_t chunk, std::size_t failAt = std::string::npos)
      : text_(std::move(text)), chunk_(chunk), failAt_(failAt) {}

  void Watch(const BufferedReader& reader) { reader_ = &reader; }

  std::size_t Read(char* buffer, std::size_t capacity) override {
    offered_.push_back(capacity);
    if (reader_ != nullptr) held_.push_back(reader_->Capacity());
    if (pos_ >= failAt_) {
      failAt_ = std::string::npos;
      throw SocketError("injected");
    }
    std::size_t piece = chunk_;
    if (piece == kLineByLine) {
      const std::size_t lf = text_.find('\n', pos_);
      piece = lf == std::string::npos ? text_.size() - pos_ : lf + 1 - pos_;
    }
    const std::size_t n = std::min({capacity, piece, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

  std::size_t Position() const { return pos_; }
  const std::vector<std::size_t>& Offered() const { return offered_; }
  const std::vector<std::size_t>& Held() const { return held_; }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t failAt_;
  std::size_t pos_ = 0;
  const BufferedReader* reader_ = nullptr;
  std::vector<std::size_t> offered_;
  std::vector<std::size_t> held_;
};

// A text of `length` bytes without line feeds that differs from line to
// line, so that a byte moved to the wrong place shows.
std::string Filler(std::size_t length, int seed) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

TEST(BufferedReaderTest, LinesOfEveryLengthSurviveEveryPieceSize) {
  // Lengths around the initial buffer and its doublings, so that lines
  // straddle the buffer's end and force both moving and growing.
  const std::size_t k = BufferedReader::kInitialCapacity;
  const std::vector<std::size_t> lengths = {
      0, 1, k - 2, k - 1, k, k + 1, 10, 2 * k, 3, k / 2, k - 3, 3 * k, 0, kMaxLineLength - 1};
  std::string stream;
  for (std::size_t i = 0; i < lengths.size(); ++i) stream += Filler(lengths[i], int(i)) + "\r\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, k - 1, k, k + 1, 8 * k}) {
    SCOPED_TRACE("pieces of " + std::to_string(chunk));
    RecordingSource source(stream, chunk);
    BufferedReader reader(source);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      EXPECT_EQ(reader.ReadLn(), Filler(lengths[i], int(i)));
    }
    EXPECT_THROW(reader.ReadLn(), ConnectionClosed);
  }
}

TEST(BufferedReaderTest, ExactReadsAndLinesInterleaveAcrossTheBufferEnd) {
  const std::size_t k = BufferedReader::kInitialCapacity;
  struct Case {
    std::size_t lineLength;
    std::size_t exactCount;
  };
  const Case cases[] = {{0, 4}, {k - 6, 4}, {k - 1, 10}, {10, k}, {10, 3 * k + 5}, {2 * k, k - 1}};
  for (std::size_t chunk : {std::size_t{3}, k, 16 * k}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("line " + std::to_string(c.lineLength) + ", exact " +
                   std::to_string(c.exactCount) + ", pieces of " + std::to_string(chunk));
      const std::string line = Filler(c.lineLength, 1);
      const std::string exact = std::string("\n\r\0", 3) + Filler(c.exactCount, 2);
      RecordingSource source(line + "\n" + exact + "tail\n", chunk);
      BufferedReader reader(source);
      EXPECT_EQ(reader.ReadLn(), line);
      std::string out = "kept:";
      reader.ReadExact(exact.size(), out);
      EXPECT_EQ(out, "kept:" + exact);
      EXPECT_EQ(reader.ReadLn(), "tail");
    }
  }
}

TEST(BufferedReaderTest, BufferStaysSmallWhileWaitingForTheNextLine) {
  // An idle connection waits in a read with every byte consumed: the buffer
  // it holds then must be the small one, even right after a long line.
  const std::size_t k = BufferedReader::kInitialCapacity;
  struct Case {
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {{5, 5, 5}},
      {{kMaxLineLength, 5}},
      {{3 * k, k - 1, kMaxLineLength, 0, 7}},
  };
  for (const Case& c : cases) {
    std::string stream;
    for (std::size_t length : c.lengths) stream += Filler(length, 3) + "\n";
    RecordingSource source(stream, RecordingSource::kLineByLine);
    BufferedReader reader(source);
    source.Watch(reader);
    std::size_t largest = 0;
    for (std::size_t length : c.lengths) {
      SCOPED_TRACE("line of " + std::to_string(length));
      const std::size_t reads = source.Offered().size();
      const std::size_t position = source.Position();
      EXPECT_EQ(reader.ReadLn().size(), length);
      // Every line here starts with a read on an empty buffer, whose room is
      // the initial one whatever came before.
      ASSERT_GT(source.Offered().size(), reads);
      EXPECT_LE(source.Held()[reads], k);
      EXPECT_LE(source.Offered()[reads], k);
      EXPECT_EQ(source.Position() - position, length + 1);
      largest = std::max(largest, reader.Capacity());
      EXPECT_LE(reader.Capacity(), std::max(k, 2 * (length + 1)));
    }
    const std::size_t longest = *std::max_element(c.lengths.begin(), c.lengths.end());
    EXPECT_EQ(largest > k, longest >= k);
    EXPECT_THROW(reader.ReadLn(), ConnectionClosed);
    EXPECT_LE(source.Held().back(), k);
  }
}

TEST(BufferedReaderTest, OverLongLineStopsGrowingAtTheLimit) {
  // A line without a line feed is refused once it passes the limit; the
  // buffer never grows beyond twice what the limit lets it hold.
  for (std::size_t limit : {std::size_t{10}, BufferedReader::kInitialCapacity, kMaxLineLength}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    RecordingSource source(std::string(4 * limit + 100, 'x'), 1);
    BufferedReader reader(source);
    EXPECT_THROW(reader.ReadLn(limit), LineTooLong);
    EXPECT_EQ(source.Position(), limit + 1);
    EXPECT_LE(reader.Capacity(), std::max(BufferedReader::kInitialCapacity, 2 * (limit + 1)));
  }
}

TEST(BufferedReaderTest, SourceFailureKeepsTheBytesAlreadyRead) {
  const std::string first = Filler(BufferedReader::kInitialCapacity + 50, 4);
  struct Case {
    std::size_t failAt;  // stream offset of the failing read
  };
  for (const Case& c :
       {Case{0}, Case{7}, Case{BufferedReader::kInitialCapacity}, Case{first.size() + 1}}) {
    SCOPED_TRACE("failure at " + std::to_string(c.failAt));
    RecordingSource source(first + "\nsecond\n", 7, c.failAt);
    BufferedReader reader(source);
    std::vector<std::string> lines;
    int failures = 0;
    while (lines.size() < 2) {
      try {
        lines.push_back(reader.ReadLn());
      } catch (const SocketError&) {
        ++failures;
      }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], "second");
  }
}

}  // namespace
}  // namespace gravix
