// Record results held in memory: the shared budget never grants more than
// its total, and a holding stream sends nothing before Flush while the
// result fits, then exactly the bytes a plain stream sends, giving its bytes
// back to the budget on every path.
#include "server/recordbufferbudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/recordqueries.h"

namespace gravix::test {
namespace {

// Keeps every write apart, so that a test sees when bytes were sent.
class RecordingSink : public RecordSink {
 public:
  bool Connected() const override { return true; }
  void BeginStream() override {}
  void EndStream() noexcept override {}
  void Write(std::string_view bytes) override {
    if (failWrites) throw std::runtime_error("the client is gone");
    writes.emplace_back(bytes);
  }
  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  bool failWrites = false;
  std::vector<std::string> writes;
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
    WriteResult(stream, 100, 1000);
    EXPECT_THROW(stream.Flush(), std::runtime_error);
  }
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace gravix::test
