// Record results held in memory: the shared budget never grants more than
// its total, and a holding stream never waits for its sink before Flush
// while what the sink leaves fits, then has sent exactly the bytes a plain
// stream sends, giving its bytes back to the budget on every path.
#include "server/recordbufferbudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/recordqueries.h"

namespace gravix::test {
namespace {

// Keeps every write apart, so that a test sees when bytes were sent. An
// attempt that may not wait takes at most `takesAtOnce` bytes, as a socket
// whose buffer has that much room each time it is tried.
class RecordingSink : public RecordSink {
 public:
  bool Connected() const override { return true; }
  void BeginStream() override {}
  void EndStream() noexcept override {}
  void Write(std::string_view bytes) override {
    if (failWrites) throw std::runtime_error("the client is gone");
    writes.emplace_back(bytes);
    ++waitingWrites;
  }
  std::size_t TrySend(std::string_view bytes) override {
    if (failWrites) throw std::runtime_error("the client is gone");
    const std::size_t n = std::min(bytes.size(), takesAtOnce);
    if (n > 0) writes.emplace_back(bytes.substr(0, n));
    return n;
  }
  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  bool failWrites = false;
  std::size_t takesAtOnce = 0;
  std::vector<std::string> writes;
  int waitingWrites = 0;
};

// A result of `rows` rows of three values, one of them `wide` bytes long.
void WriteResult(RecordStream& stream, int rows, std::size_t wide) {
  stream.WriteIntegerItem(rows);
  stream.WriteIntegerItem(3);
  for (int i = 0; i < rows; ++i) {
    stream.WriteCountedString(std::to_string(i));
    stream.WriteCountedString("");
    stream.WriteCountedString(std::string(wide, static_cast<char>('a' + i % 26)));
  }
}

std::string PlainBytes(int rows, std::size_t wide) {
  RecordingSink sink;
  RecordStream stream(sink);
  WriteResult(stream, rows, wide);
  stream.Flush();
  return sink.All();
}

TEST(RecordBufferBudgetTest, NeverGrantsMoreThanItsTotal) {
  RecordBufferBudget budget(1000);
  EXPECT_TRUE(budget.TryTake(600));
  EXPECT_FALSE(budget.TryTake(401));
  EXPECT_TRUE(budget.TryTake(400));
  EXPECT_FALSE(budget.TryTake(1));
  budget.Give(1000);
  EXPECT_EQ(budget.InUse(), 0u);

  // Many threads taking and giving back: the total holds at every moment.
  RecordBufferBudget shared(10000);
  std::atomic<bool> exceeded{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const std::size_t bytes = 1 + static_cast<std::size_t>((t * 7919 + i) % 3000);
        if (!shared.TryTake(bytes)) continue;
        if (shared.InUse() > shared.Total()) exceeded = true;
        shared.Give(bytes);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(exceeded);
  EXPECT_EQ(shared.InUse(), 0u);
}

struct HoldCase {
  const char* name;
  int rows;
  std::size_t wide;
  std::size_t maxHeld;
  std::size_t budgetTotal;
  std::size_t takenElsewhere;  // by another result held at the same time
  bool heldWhole;              // nothing reaches the sink before Flush
};

class HoldingStreamTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldingStreamTest, SendsThePlainBytesAndGivesTheBudgetBack) {
  const HoldCase& c = GetParam();
  const std::string expected = PlainBytes(c.rows, c.wide);
  RecordBufferBudget budget(c.budgetTotal);
  ASSERT_TRUE(budget.TryTake(c.takenElsewhere));
  RecordingSink sink;
  {
    RecordStream stream(sink, budget, c.maxHeld);
    WriteResult(stream, c.rows, c.wide);
    EXPECT_EQ(stream.Holding(), c.heldWhole);
    EXPECT_EQ(sink.writes.empty(), c.heldWhole);
    EXPECT_LE(budget.InUse(), c.budgetTotal);
    if (c.heldWhole) {
      EXPECT_GE(budget.InUse() - c.takenElsewhere, expected.size());
    }
    stream.Flush();
    EXPECT_EQ(budget.InUse(), c.takenElsewhere);
  }
  EXPECT_EQ(sink.All(), expected);
  EXPECT_EQ(budget.InUse(), c.takenElsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    Results, HoldingStreamTest,
    ::testing::Values(
        HoldCase{"SmallResultHeld", 50, 10, 1 << 20, 4 << 20, 0, true},
        HoldCase{"LargeResultWithinTheLimitHeld", 40, 100000, 8 << 20, 64 << 20, 0, true},
        HoldCase{"EmptyResultHeld", 0, 0, 1 << 20, 1 << 20, 0, true},
        HoldCase{"ResultBeyondTheLimitStreams", 40, 100000, 1 << 20, 64 << 20, 0, false},
        HoldCase{"BudgetTooSmallStreams", 40, 100000, 8 << 20, 1 << 20, 0, false},
        HoldCase{"BudgetTakenElsewhereStreams", 40, 10000, 8 << 20, 4 << 20, 4 << 20, false},
        HoldCase{"NothingMayBeHeld", 5, 30000, 0, 4 << 20, 0, false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// The chunks of a sent result are kept for the next one, up to the bound
// the budget was given, and the next result's bytes are its own.
TEST(HoldingStreamTest, KeptChunksServeTheNextResultWithinTheirBound) {
  constexpr std::size_t kChunk = RecordBufferBudget::kChunkSize;
  RecordBufferBudget budget(64 << 20, 3 * kChunk);
  for (const std::size_t wide : {std::size_t{100000}, std::size_t{7000}, std::size_t{100000}}) {
    RecordingSink sink;
    RecordStream stream(sink, budget, 8 << 20);
    WriteResult(stream, 20, wide);
    ASSERT_TRUE(stream.Holding());
    stream.Flush();
    EXPECT_EQ(sink.All(), PlainBytes(20, wide));
    EXPECT_EQ(budget.KeptChunks(), 3u);
  }
  const RecordBufferBudget::Chunk chunk = budget.TakeChunk();
  EXPECT_NE(chunk, nullptr);
  EXPECT_EQ(budget.KeptChunks(), 2u);
}

// What the sink takes at once goes out while the result is still being
// written, without a waiting write; only the rest is held, so a result
// beyond the limit is held as long as the sink keeps up.
struct EarlySendCase {
  const char* name;
  std::size_t takesAtOnce;
  std::size_t maxHeld;
  bool heldWhole;  // no waiting write before Flush
};

class EarlySendTest : public ::testing::TestWithParam<EarlySendCase> {};

TEST_P(EarlySendTest, SendsWhatTheSinkTakesAndHoldsOnlyTheRest) {
  const EarlySendCase& c = GetParam();
  constexpr int kRows = 40;
  constexpr std::size_t kWide = 100000;  // 4 MB in all
  const std::string expected = PlainBytes(kRows, kWide);
  RecordBufferBudget budget(64 << 20);
  RecordingSink sink;
  sink.takesAtOnce = c.takesAtOnce;
  RecordStream stream(sink, budget, c.maxHeld);
  WriteResult(stream, kRows, kWide);
  EXPECT_EQ(stream.Holding(), c.heldWhole);
  EXPECT_EQ(sink.waitingWrites == 0, c.heldWhole);
  EXPECT_EQ(sink.writes.empty(), c.takesAtOnce == 0);
  EXPECT_LE(budget.InUse(), c.maxHeld);
  const std::uint64_t early = sink.All().size();
  EXPECT_EQ(stream.BytesSent(), early);
  stream.Flush();
  EXPECT_EQ(sink.All(), expected);
  EXPECT_EQ(stream.BytesSent(), expected.size());
  EXPECT_EQ(budget.InUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, EarlySendTest,
    ::testing::Values(EarlySendCase{"TakesNothingHeldWhole", 0, 8 << 20, true},
                      EarlySendCase{"TakesPartHeldRestAfter", 10000, 8 << 20, true},
                      EarlySendCase{"TakesAllBeyondTheLimitNeverWaits", SIZE_MAX, 1 << 20, true},
                      EarlySendCase{"TakesTooLittleStreams", 1000, 1 << 20, false}),
    [](const ::testing::TestParamInfo<EarlySendCase>& info) {
      return std::string(info.param.name);
    });

// A sink that takes an odd part at each attempt splits chunks anywhere; the
// bytes still arrive once each and in order.
TEST(EarlySendTest, PartsOfChunksFollowEachOtherExactly) {
  for (const std::size_t part : {std::size_t{1}, std::size_t{4097}, std::size_t{65535},
                                 std::size_t{65537}, std::size_t{200000}}) {
    SCOPED_TRACE(part);
    RecordBufferBudget budget(64 << 20);
    RecordingSink sink;
    sink.takesAtOnce = part;
    RecordStream stream(sink, budget, 8 << 20);
    WriteResult(stream, 30, 33333);
    stream.Flush();
    EXPECT_EQ(sink.All(), PlainBytes(30, 33333));
    EXPECT_EQ(budget.InUse(), 0u);
  }
}

// A send that fails part way does not send the held chunks again.
TEST(HoldingStreamFailureTest, ARetriedFlushSendsEachByteOnce) {
  RecordBufferBudget budget(8 << 20);
  class FailingOnceSink : public RecordingSink {
   public:
    void Write(std::string_view bytes) override {
      if (writes.size() == 2 && !failed) {
        failed = true;
        throw std::runtime_error("a moment's failure");
      }
      RecordingSink::Write(bytes);
    }
    bool failed = false;
  } sink;
  RecordStream stream(sink, budget, 4 << 20);
  WriteResult(stream, 10, 50000);
  EXPECT_THROW(stream.Flush(), std::runtime_error);
  stream.Flush();
  EXPECT_EQ(sink.All(), PlainBytes(10, 50000));
  EXPECT_EQ(budget.InUse(), 0u);
}

// A result abandoned on a failure, without a Flush, still gives its bytes
// back; a failed send does too.
TEST(HoldingStreamFailureTest, GivesTheBudgetBack) {
  RecordBufferBudget budget(8 << 20);
  RecordingSink sink;
  {
    RecordStream stream(sink, budget, 4 << 20);
    WriteResult(stream, 100, 1000);
    EXPECT_GT(budget.InUse(), 0u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_TRUE(sink.writes.empty());

  sink.failWrites = true;
  {
    RecordStream stream(sink, budget, 4 << 20);
    // Fails at the first attempt to send, while writing or at the flush.
    EXPECT_THROW(
        {
          WriteResult(stream, 100, 1000);
          stream.Flush();
        },
        std::runtime_error);
  }
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace gravix::test
