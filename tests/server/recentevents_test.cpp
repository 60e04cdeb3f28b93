/*
 * Checks RecentEvents, a ring of the latest events. Add stores a time, a type and a text, and
 * NewestFirst returns what is kept with the newest entry first. Once the ring is full, each new
 * entry pushes out the oldest. The default ring keeps twenty entries, and Add and NewestFirst may
 * run on different threads at once.
 */
#include "server/recentevents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gravix {
namespace {

using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

// Entry n: at n seconds after the epoch, a warning when n is even, text
// "event n".
void AddNumbered(RecentEvents& ring, int n) {
  // The type alternates with n, so each entry's type can be checked against its own text and time.
  ring.Add(Time(seconds(n)), n % 2 == 0 ? EventType::kWarning : EventType::kError,
           "event " + std::to_string(n));
}

TEST(RecentEvents, KeepsTheNewestUpToItsCapacityNewestFirst) {
  struct Case {
    std::size_t capacity;
    int added;  // entries 1..added
    std::vector<int> expected;
  };
  // With capacity 3, seven entries keep 7, 6 and 5, because 1 to 4 were pushed out oldest first.
  const Case cases[] = {
      {3, 0, {}},        {3, 1, {1}},       {3, 2, {2, 1}}, {3, 3, {3, 2, 1}},
      {3, 4, {4, 3, 2}}, {3, 7, {7, 6, 5}}, {1, 5, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", " + std::to_string(c.added) +
                 " added");
    RecentEvents ring(c.capacity);
    for (int n = 1; n <= c.added; ++n) AddNumbered(ring, n);
    const std::vector<RecentEvent> events = ring.NewestFirst();
    ASSERT_EQ(events.size(), c.expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      const int n = c.expected[i];
      EXPECT_EQ(events[i].text, "event " + std::to_string(n));
      EXPECT_EQ(events[i].time, Time(seconds(n)));
      EXPECT_EQ(events[i].type, n % 2 == 0 ? EventType::kWarning : EventType::kError);
    }
  }
}

TEST(RecentEvents, TheServiceKeepsTwenty) {
  RecentEvents ring;
  // Forty-five entries leave 45 down to 26, twenty in all.
  for (int n = 1; n <= 45; ++n) AddNumbered(ring, n);
  const std::vector<RecentEvent> events = ring.NewestFirst();
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(events.front().text, "event 45");
  EXPECT_EQ(events.back().text, "event 26");
}

// Writers on several threads at once, a reader beside them: the ring stays
// whole (the thread sanitizer build checks the locking).
TEST(RecentEvents, WritersOnSeveralThreads) {
  RecentEvents ring(5);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&ring, t] {
      for (int n = 0; n < 500; ++n) AddNumbered(ring, t * 1000 + n);
    });
  }
  // Read while the writers run, the ring never holds more than its capacity.
  for (int i = 0; i < 100; ++i) EXPECT_LE(ring.NewestFirst().size(), 5u);
  for (std::thread& w : writers) w.join();
  const std::vector<RecentEvent> events = ring.NewestFirst();
  ASSERT_EQ(events.size(), 5u);
  // Every kept entry still has the whole text that AddNumbered wrote.
  for (const RecentEvent& e : events) EXPECT_EQ(e.text.rfind("event ", 0), 0u) << e.text;
}

}  // namespace
}  // namespace gravix
