// The rules of the administrator's settings and the cipher of the stored
// password.
#include "admin/labsettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/labdb.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// Only plain decimal digits with no sign, space or leading zero, from 49152 to 65535, pass; 49151
// and 65536 sit just outside. Every refusal names the range.
TEST(PortRuleTest, OnlyPlainNumbersOfTheRangeAreAccepted) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Twenty nines exceed even the largest 64-bit unsigned value, yet the text must still be refused
  // and not wrap into the range.
  const Case cases[] = {
      {"49152", true},   {"51007", true},
      {"65535", true},   {"49151", false},
      {"65536", false},  {"0", false},
      {"", false},       {"+51007", false},
      {"-1", false},     {"51007 ", false},
      {" 51007", false}, {"051007", false},
      {"5100x", false},  {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> fault = PortRuleFault(c.text);
    EXPECT_EQ(!fault.has_value(), c.accepted);
    if (fault) {
      EXPECT_NE(fault->find("49152 to 65535"), std::string::npos) << *fault;
    }
  }
}

// UTF-8 input is converted to one Windows-1252 byte per character, and the limit of 20 counts
// characters, not UTF-8 bytes.
TEST(PasswordRuleTest, Windows1252TextOfAtMostTwentyCharacters) {
  struct Case {
    std::string utf8;
    std::optional<std::string> stored;  // nullopt: refused
    const char* reason;
  };
  // The three characters arrive as seven UTF-8 bytes and are stored as three single bytes.
  const Case cases[] = {
      {"", std::string(), ""},
      {"ravenbox", std::string("ravenbox"), ""},
      {"\xc3\xa4\xe2\x82\xac\xc5\xb8", std::string("\xe4\x80\x9f"), ""},  // ä € Ÿ
      {std::string(20, 'x'), std::string(20, 'x'), ""},
      // Twenty characters of two UTF-8 bytes each are still twenty.
      {[] {
         std::string s;
         // Each é is two UTF-8 bytes, so 40 bytes make 20 characters and are accepted.
         for (int i = 0; i < 20; ++i) s += "\xc3\xa9";
         return s;
       }(),
       std::string(20, '\xe9'), ""},
      {std::string(21, 'x'), std::nullopt, "at most 20"},
      {"\xc5\x82", std::nullopt, "Windows-1252"},  // ł
      {"\xf0\x9f\x98\x80", std::nullopt, "Windows-1252"},
      {"\xff", std::nullopt, "not UTF-8"},
      {"\xc0\xaf", std::nullopt, "not UTF-8"},      // overlong "/"
      {"\xed\xa0\x80", std::nullopt, "not UTF-8"},  // a surrogate
      {"\xe2\x82", std::nullopt, "not UTF-8"},      // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    std::string fault;
    // The fault text is checked only for refused input, by looking for the case's reason inside
    // it.
    const std::optional<std::string> stored = PasswordFromUtf8(c.utf8, fault);
    EXPECT_EQ(stored, c.stored);
    if (!c.stored) {
      EXPECT_NE(fault.find(c.reason), std::string::npos) << fault;
    }
  }
}

TEST(ServerPasswordCipherTest, RoundTripsAndRefusesWhatIsNotCipherText) {
  // The plain texts include bytes above 0x7F and the longest allowed password; the stored form
  // must differ from the plain text and decrypt back to it.
  for (const std::string plain : {"ravenbox", "p\xe4sswort\x80", "12345678901234567890"}) {
    const std::string stored = EncryptServerPassword(plain);
    EXPECT_NE(stored, plain);
    EXPECT_EQ(DecryptServerPassword(stored), plain);
  }
  // Empty maps to empty both ways, and the stored null marker decrypts to empty; text that is not
  // cipher text throws.
  EXPECT_EQ(EncryptServerPassword(""), "");
  EXPECT_EQ(DecryptServerPassword(""), "");
  EXPECT_EQ(DecryptServerPassword(kStoredNull), "");
  EXPECT_ANY_THROW(DecryptServerPassword("not cipher text"));
}

// Counts the reporter's calls, so the test sees that readable databases report nothing and a
// missing one reports exactly once.
class SilentReporter : public SettingsReporter {
 public:
  void DatabaseMissing(std::string_view) override { ++reports; }
  void DatabaseFailed(std::string_view, const SqliteError&) override { ++reports; }
  int reports = 0;
};

TEST(ReadLabSettingsTest, TellsWhatTheStoredValuesMean) {
  test::TempDir dir;
  // All cases share one database and run in order, each changing what the previous left. That is
  // why debug stays on in the "no password" and "not cipher text" cases, and why deleting the row
  // turns defaults on.
  const std::string db = test::MakeLabDatabase(dir.path());
  SilentReporter reporter;
  struct Case {
    const char* name;
    const char* sql;
    bool defaultsUsed, passwordSet, unreadable, debugOn;
  };
  const Case cases[] = {
      {"as made", "update lan_tbl set lan4 = lan4", false, true, false, false},
      {"debug on", "update lan_tbl set lan3 = '1'", false, true, false, true},
      {"no password", "update lan_tbl set lan2 = '(NULL)'", false, false, false, true},
      {"not cipher text", "update lan_tbl set lan2 = 'plain'", false, true, true, true},
      {"no row", "delete from lan_tbl", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle is opened and closed for each case, so each change is written before
    // ReadLabSettings opens the file itself.
    SqliteDb handle;
    handle.Open(db.c_str());
    handle.ExecuteStatement(c.sql);
    handle.Close();
    const std::optional<LabSettingsView> view = ReadLabSettings(db, reporter);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->defaultsUsed, c.defaultsUsed);
    EXPECT_EQ(view->passwordSet, c.passwordSet);
    EXPECT_EQ(view->passwordUnreadable, c.unreadable);
    EXPECT_EQ(view->debugOn, c.debugOn);
  }
  EXPECT_EQ(reporter.reports, 0);
  // A missing file gives no view and counts as the one report.
  EXPECT_FALSE(ReadLabSettings(dir.path() + "/none.sqb", reporter).has_value());
  EXPECT_EQ(reporter.reports, 1);
}

}  // namespace
}  // namespace gravix
