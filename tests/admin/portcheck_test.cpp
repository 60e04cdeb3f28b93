/*
 * Exercises the loopback port checker and the range scanner built on it. IsFreePortError decides
 * which connect errors count as a free port, and CheckPort turns one connect attempt into a
 * PortVerdict or a PortCheckError. ScanProgress maps a port to a percent of the range, and
 * PortScanner walks first..last in batches, giving one verdict per Next. Callers read NextPort
 * before Next, because Next consumes that port. Tests that need a network with only loopback, or a
 * pinned range of temporary client ports, run inside test::PrivateNetwork and skip when it cannot
 * be set up. Descriptor counts taken before and after show that no socket outlives a check or a
 * scan.
 */
#include "admin/portcheck.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/exhausteddescriptors.h"
#include "tests/support/heldport.h"
#include "tests/support/privatenetwork.h"

namespace gravix {
namespace {

using std::chrono::milliseconds;

using test::HeldPort;

// Counts the entries of /proc/self/fd, which include "." and ".." and the directory's own
// descriptor. That offset is the same on every call, so only the difference between two calls
// means anything. Returns 0 when the directory cannot be opened.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Every verdict of a scan of first..last, as the list of allocated ports.
std::vector<int> AllocatedPorts(int first, int last, std::size_t batch,
                                milliseconds limit = kScanConnectLimit) {
  std::vector<int> allocated;
  PortScanner scanner(kLoopbackHost, first, last, limit, batch);
  while (!scanner.Done()) {
    // NextPort must be read first: Next checks that port and moves past it, so reading it
    // afterwards would record the following port.
    const int port = scanner.NextPort();
    if (scanner.Next() == PortVerdict::kAllocated) allocated.push_back(port);
  }
  return allocated;
}

// Must stand at the top level of a test body: GTEST_SKIP returns from the enclosing function, so
// the test ends there when the network is missing.
#define REQUIRE_PRIVATE_NETWORK(net) \
  if (!(net).ok()) GTEST_SKIP() << "no private network: " << (net).error()

// The first five errors count as free. Routing, address, descriptor, permission and argument
// errors, and 0, do not count as free, so they give no verdict.
TEST(IsFreePortErrorTest, OnlyTheNoListenerErrorsMeanFree) {
  struct Case {
    int error;
    bool free;
  };
  const Case cases[] = {
      {ECONNREFUSED, true}, {ECONNRESET, true},   {ECONNABORTED, true},  {EISCONN, true},
      {ETIMEDOUT, true},    {ENETUNREACH, false}, {EHOSTUNREACH, false}, {EADDRNOTAVAIL, false},
      {EMFILE, false},      {EACCES, false},      {EINVAL, false},       {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(IsFreePortError(c.error), c.free);
  }
}

// ScanProgress rounds down. With 16383 between the ends, 49316 gives 164*100/16383, which is just
// over 1, so 1. 49315 gives 16300/16383, so 0. 57343 and 57344 fall on either side of 50.
TEST(ScanProgressTest, TruncatesThePercentOfTheRange) {
  struct Case {
    int port;
    int percent;
  };
  const Case cases[] = {
      {49152, 0},  {49153, 0},  {49315, 0},  {49316, 1},
      {57343, 49}, {57344, 50}, {65534, 99}, {65535, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(ScanProgress(c.port), c.percent);
  }
}

// Checks every port of the private range against the exact integer formula, so no floating-point
// rounding can creep in at any port; ASSERT stops at the first mismatch instead of reporting
// thousands.
TEST(ScanProgressTest, AgreesWithExactIntegerArithmeticOverTheWholeRange) {
  for (int port = kFirstPrivatePort; port <= kLastPrivatePort; ++port) {
    ASSERT_EQ(ScanProgress(port), (port - kFirstPrivatePort) * 100 / 16383) << port;
  }
}

TEST(CheckPortTest, ListenerIsAllocatedAndAnythingElseFree) {
  // Each port is asked for as 0 and read back through port(), so the test never depends on a fixed
  // number being free.
  HeldPort listener(0);
  // Bound but not listening: a connect to it is refused, and a refusal counts as free.
  HeldPort bound_only(0, htonl(INADDR_LOOPBACK), /*listening=*/false);
  ASSERT_GE(listener.fd(), 0);
  ASSERT_GE(bound_only.fd(), 0);
  HeldPort closed_later(0);
  ASSERT_GE(closed_later.fd(), 0);
  // The number is kept before Close; afterwards nothing listens there, so it stands for a recently
  // used, now closed port.
  const int closed_port = closed_later.port();
  closed_later.Close();

  struct Case {
    const char* name;
    int port;
    PortVerdict verdict;
  };
  const Case cases[] = {
      {"listening", listener.port(), PortVerdict::kAllocated},
      {"bound, not listening", bound_only.port(), PortVerdict::kFree},
      {"listener closed", closed_port, PortVerdict::kFree},
  };
  // Both limits must give the same verdicts, so the answer depends only on what the port does and
  // not on how long the check may wait.
  for (milliseconds limit : {kVerifyConnectLimit, kScanConnectLimit}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(limit.count()));
      EXPECT_EQ(CheckPort(kLoopbackHost, c.port, limit), c.verdict);
    }
  }
}

TEST(CheckPortTest, ConnectionIsClosedAtOnce) {
  HeldPort listener(0);
  ASSERT_GE(listener.fd(), 0);
  // Counted after the listener is open, so an equal count after CheckPort means the checker's own
  // socket was closed before it returned.
  const int before = OpenDescriptors();
  ASSERT_EQ(CheckPort(kLoopbackHost, listener.port(), kVerifyConnectLimit),
            PortVerdict::kAllocated);
  EXPECT_EQ(OpenDescriptors(), before);
  // The accepted side sees the end of the stream: the checker hung up.
  const int accepted = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte = 0;
  // recv returns 0 only for an orderly end of stream; a reset would give -1, so this also shows
  // the checker did not abort the connection.
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);
  ::close(accepted);
}

TEST(CheckPortTest, RejectsBadHostsAndPorts) {
  // Only a dotted IPv4 literal is accepted: a name, an IPv6 address, an out-of-range octet and a
  // trailing blank are all refused.
  const char* hosts[] = {"", "localhost", "::1", "127.0.0.256", "127.0.0.1 "};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_THROW(CheckPort(host, 51007, kScanConnectLimit), std::invalid_argument);
  }
  // Ports outside 1..65535, 0 included, are refused.
  for (int port : {-1, 0, 65536, 100000}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(CheckPort(kLoopbackHost, port, kScanConnectLimit), std::invalid_argument);
  }
}

TEST(CheckPortTest, NoRouteGivesNoVerdict) {
  test::PrivateNetwork net;
  REQUIRE_PRIVATE_NETWORK(net);
  // Only the loopback interface exists here, so any other address is
  // unreachable: an error the outcome table does not count as free.
  try {
    // Returning at all fails the test, since an unreachable network must give neither verdict.
    CheckPort("10.1.2.3", 51007, kVerifyConnectLimit);
    ADD_FAILURE() << "expected PortCheckError";
  } catch (const PortCheckError& e) {
    EXPECT_EQ(e.Port(), 51007);
    EXPECT_EQ(e.Error(), ENETUNREACH);
    // The message must name the port that failed.
    EXPECT_NE(std::string(e.what()).find("51007"), std::string::npos) << e.what();
  }
}

TEST(CheckPortTest, NoDescriptorLeftGivesNoVerdict) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << test::kSanitizerNeedsDescriptorsReason;
  HeldPort listener(0);
  ASSERT_GE(listener.fd(), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor number becomes the limit, so the next
  // descriptor cannot be had.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  // The soft limit becomes the lowest free number, so every allowed descriptor number is already
  // in use and the socket call inside CheckPort fails with EMFILE. The hard limit is untouched, so
  // the saved limit can be restored.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Stays 0 if CheckPort returns instead of throwing, which makes the final expectation fail.
  int error = 0;
  try {
    CheckPort(kLoopbackHost, listener.port(), kVerifyConnectLimit);
  } catch (const PortCheckError& e) {
    error = e.Error();
  }
  // Restored before the result is judged, so the remaining tests get their descriptors back.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(error, EMFILE);
}

TEST(CheckPortTest, ListenerThatNeverAnswersIsFreeAfterTheLimit) {
  test::PrivateNetwork net;
  REQUIRE_PRIVATE_NETWORK(net);
  // A listener whose accept queue is full drops further connection
  // requests, so the attempt can only end by its time limit.
  HeldPort listener(0, htonl(INADDR_LOOPBACK), /*listening=*/true, /*backlog=*/0);
  ASSERT_GE(listener.fd(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listener.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    clients.push_back(fd);
  }
  // A short limit keeps the test quick. took >= limit shows the check waited the limit out, and a
  // timeout counts as free.
  const milliseconds limit{300};
  const auto start = std::chrono::steady_clock::now();
  const PortVerdict verdict = CheckPort(kLoopbackHost, listener.port(), limit);
  const auto took = std::chrono::steady_clock::now() - start;
  // The clients are closed before the verdict and the time are judged.
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(verdict, PortVerdict::kFree);
  EXPECT_GE(took, limit);
}

TEST(CheckPortTest, ConnectionToItselfIsFree) {
  // With a single temporary client port, a connect to that very port binds
  // its socket to it and the kernel connects the socket to itself.
  test::PrivateNetwork net("50000 50000");
  REQUIRE_PRIVATE_NETWORK(net);
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(50000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Reset rather than closed, so that no TIME_WAIT keeps the only port.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    // Checked only after close, so the descriptor is released even when this assertion ends the
    // test.
    ASSERT_EQ(rc, 0) << "the self connection this test relies on did not happen";
  }
  // The second check needs the port again: the first must not have left
  // it held by a closing connection.
  EXPECT_EQ(CheckPort(kLoopbackHost, 50000, kVerifyConnectLimit), PortVerdict::kFree);
  EXPECT_EQ(CheckPort(kLoopbackHost, 50000, kScanConnectLimit), PortVerdict::kFree);
}

TEST(PortScannerTest, RejectsBadArguments) {
  struct Case {
    const char* host;
    int first, last;
    std::size_t batch;
  };
  // One bad argument per case: a host name instead of a literal, a first port of 0, a last port
  // past 65535, first after last, and a batch of 0.
  const Case cases[] = {
      {"localhost", 49152, 65535, 16}, {kLoopbackHost, 0, 10, 16},   {kLoopbackHost, 10, 65536, 16},
      {kLoopbackHost, 200, 100, 16},   {kLoopbackHost, 100, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.first) + "-" +
                 std::to_string(c.last) + " batch " + std::to_string(c.batch));
    EXPECT_THROW(PortScanner(c.host, c.first, c.last, kScanConnectLimit, c.batch),
                 std::invalid_argument);
  }
}

// The parameter is the batch size handed to PortScanner.
class PortScannerBatchTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PortScannerBatchTest, FindsExactlyTheListenersOfTheWholeRange) {
  test::PrivateNetwork net;
  REQUIRE_PRIVATE_NETWORK(net);
  // The ends of the range and ports on both sides of the default batch
  // boundary (49152 + 256).
  const std::vector<int> wanted = {49152, 49153, 49407, 49408, 57344, 65534, 65535};
  // wanted is in ascending order because AllocatedPorts lists ports in scan order and the vectors
  // are compared element by element.
  std::vector<std::unique_ptr<HeldPort>> listeners;
  for (int port : wanted) {
    listeners.push_back(std::make_unique<HeldPort>(port));
    ASSERT_GE(listeners.back()->fd(), 0) << port;
  }
  const int before = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AllocatedPorts(kFirstPrivatePort, kLastPrivatePort, GetParam()), wanted);
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  // An equal count after a full scan shows that every batch's sockets were closed.
  EXPECT_EQ(OpenDescriptors(), before);
  std::cout << "[ figure ] full range scan, batch " << GetParam() << ": " << took.count()
            << " ms\n";
}

// 1 checks one port at a time. 7 leaves a short last batch: 16384 ports are 2340 batches of 7 plus
// 4. 256 is the default boundary the wanted ports straddle, and 100000 is larger than the whole
// range.
INSTANTIATE_TEST_SUITE_P(BatchSizes, PortScannerBatchTest,
                         ::testing::Values<std::size_t>(1, 7, 256, 100000));

TEST(PortScannerTest, FindsNothingWhereNothingListens) {
  test::PrivateNetwork net;
  REQUIRE_PRIVATE_NETWORK(net);
  // With no listener the scan returns an empty list rather than an error, because every refusal
  // counts as free.
  EXPECT_EQ(AllocatedPorts(kFirstPrivatePort, kLastPrivatePort, 256), std::vector<int>{});
}

TEST(PortScannerTest, OwnSocketsConnectedToEachOtherAreFree) {
  // Two temporary client ports inside the scanned pair: the batch's two
  // sockets may connect to themselves or, by simultaneous open, to each
  // other. Neither is a listener.
  test::PrivateNetwork net("50000 50001");
  REQUIRE_PRIVATE_NETWORK(net);
  // Repeated because which of the two outcomes happens varies from run to run; a batch of 2 keeps
  // both sockets in flight together.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(AllocatedPorts(50000, 50001, 2, kVerifyConnectLimit), std::vector<int>{});
  }
}

TEST(PortScannerTest, HandsOutPortsInOrderAndStopsWhereAsked) {
  HeldPort listener(0);
  ASSERT_GE(listener.fd(), 0);
  // Starts one port below the listener so at least two ports are handed out; the verdict for the
  // lower port is not checked.
  const int first = listener.port() > 1 ? listener.port() - 1 : listener.port();
  PortScanner scanner(kLoopbackHost, first, 65535, kScanConnectLimit, 64);
  std::vector<PortVerdict> verdicts;
  for (int port = first; port <= listener.port(); ++port) {
    ASSERT_FALSE(scanner.Done());
    ASSERT_EQ(scanner.NextPort(), port);
    verdicts.push_back(scanner.Next());
  }
  EXPECT_EQ(verdicts.back(), PortVerdict::kAllocated);
  // After the caller stops, NextPort is just past the listener: ports are handed out one per Next
  // whatever the batch of 64.
  EXPECT_EQ(scanner.NextPort(), listener.port() + 1);
}

TEST(PortScannerTest, FailedPortStopsTheScanWithoutAdvancing) {
  test::PrivateNetwork net;
  REQUIRE_PRIVATE_NETWORK(net);
  // In the private network every port of this range fails with ENETUNREACH.
  PortScanner scanner("10.1.2.3", 60000, 60010, kScanConnectLimit, 4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      scanner.Next();
      ADD_FAILURE() << "expected PortCheckError";
    } catch (const PortCheckError& e) {
      EXPECT_EQ(e.Port(), 60000);
      EXPECT_EQ(e.Error(), ENETUNREACH);
    }
    // A failed Next leaves NextPort on the failed port, so the second attempt retries 60000
    // instead of skipping it.
    EXPECT_EQ(scanner.NextPort(), 60000);
  }
}

TEST(PortScannerTest, LastPortEndsTheScan) {
  // A one-port range at the top of the port space, using the default batch.
  PortScanner scanner(kLoopbackHost, 65535, 65535, kScanConnectLimit);
  ASSERT_FALSE(scanner.Done());
  EXPECT_EQ(scanner.NextPort(), 65535);
  scanner.Next();
  EXPECT_TRUE(scanner.Done());
  // Next after Done is a logic_error, not another verdict.
  EXPECT_THROW(scanner.Next(), std::logic_error);
}

}  // namespace
}  // namespace gravix
