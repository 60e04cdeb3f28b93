// The status page in a real browser: headless Chromium loads "/" from the
// real gravixsrv; the test reads what it rendered from the DOM it dumps, and
// a picture at a phone's width goes to <build>/screenshots/statuspage.png.
// A machine without chromium skips.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/commandrunner.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using std::chrono::milliseconds;

// A browser run may take a while on a loaded machine; it never takes longer.
constexpr milliseconds kBrowserLimit{90000};

// Headless Chromium with a profile and a home folder of its own, so that
// nothing of the machine's user leaks in or is left behind.
class HeadlessBrowser {
 public:
  CommandResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {
        "chromium",      "--headless",     "--no-sandbox",
        "--disable-gpu", "--no-first-run", "--user-data-dir=" + home_.path() + "/profile"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandOptions options = Within(kBrowserLimit);
    options.env = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home_.path()}, {"LANG", "C.UTF-8"}};
    return RunCommand(argv, options);
  }

 private:
  TempDir home_;
};

bool ChromiumInstalled() { return RunCommand({"sh", "-c", "command -v chromium"}).exitCode == 0; }

// Width and height from a PNG file's header; {0, 0} when it is not one.
std::pair<unsigned, unsigned> PngSize(const std::string& bytes) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0) return {0, 0};
  auto number = [&](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {number(16), number(20)};
}

TEST(StatusPageBrowser, RendersTheServersPage) {
  if (!ChromiumInstalled()) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
  TempDir dir;
  const int port = FindFreePort();
  const int statusPort = FindFreePort();
  MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
  // A section name with markup: the service logs it, and the page must show
  // it as text, not as an element.
  std::ofstream(dir.path() + "/gravix.conf")
      << "[metrics]\nlisten = 127.0.0.1:" << statusPort << "\n[<b>bold</b>]\n";
  ServerOptions options = DefaultOptions(dir.path(), port);
  options.env["GRAVIX_CONFIG"] = dir.path() + "/gravix.conf";
  ServerProcess server(options);
  // The endpoint starts just after the plain listener.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    try {
      RawClient probe(statusPort);
      break;
    } catch (const std::exception&) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the endpoint never listened";
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(statusPort) + "/";
  const HeadlessBrowser browser;

  const CommandResult dom = browser.Run({"--dump-dom", url});
  ASSERT_EQ(dom.exitCode, 0) << dom.Describe();
  const std::string expected[] = {
      "<title>Gravix status</title>",
      "<h1>Gravix status</h1>",
      "<th scope=\"row\">Protocol port</th><td>" + std::to_string(port) + "</td>",
      "<th scope=\"row\">TLS port</th><td>off</td>",
      "<td class=\"x\">" + dir.path() + "/Vennor.sqb</td>",
      "<td>read from the database</td>",
      "<a href=\"/metrics\">/metrics</a>",
      "<a href=\"/healthz\">/healthz</a>",
      // The browser serializes the text node again, escaped.
      "unknown section [&lt;b&gt;bold&lt;/b&gt;] (server, tls, metrics)",
  };
  for (const std::string& text : expected) {
    SCOPED_TRACE(text);
    EXPECT_NE(dom.out.find(text), std::string::npos) << dom.out;
  }
  EXPECT_EQ(dom.out.find("<b>"), std::string::npos) << dom.out;

  const std::string shots = std::string(GRAVIX_BIN_DIR) + "/../screenshots";
  std::filesystem::create_directories(shots);
  const std::string picture = shots + "/statuspage.png";
  std::filesystem::remove(picture);
  const CommandResult shot =
      browser.Run({"--hide-scrollbars", "--screenshot=" + picture, "--window-size=412,1500", url});
  ASSERT_EQ(shot.exitCode, 0) << shot.Describe();
  // A phone's width, as asked for.
  EXPECT_EQ(PngSize(ReadFile(picture)), std::make_pair(412u, 1500u));
}

}  // namespace
}  // namespace gravix::test
