#include "admin/labsettings.h"

#include <charconv>
#include <exception>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "common/windows1252.h"

namespace gravix {
namespace {

Blowfish SettingsCipher() {
  Blowfish cipher;
  cipher.CipherMode = cmECB;
  cipher.GenerateKey(kSettingsPassphrase);
  return cipher;
}

// The code points of `utf8`, or nullopt when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::u32string> DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > utf8.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

std::string EncryptServerPassword(std::string_view plain) {
  if (plain.empty()) return {};
  return SettingsCipher().EncryptString(plain);
}

std::string DecryptServerPassword(std::string_view stored) {
  if (stored.empty() || stored == kStoredNull) return {};
  return SettingsCipher().DecryptString(stored);
}

std::optional<std::string> PortRuleFault(std::string_view text) {
  const std::string range =
      std::to_string(kFirstSettingsPort) + " to " + std::to_string(kLastSettingsPort);
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string_view::npos;
  int port = 0;
  if (digits) std::from_chars(text.data(), text.data() + text.size(), port);
  if (!digits || port < kFirstSettingsPort || port > kLastSettingsPort)
    return "the port must be a number from " + range + ", not \"" + std::string(text) + "\"";
  return std::nullopt;
}

std::optional<std::string> PasswordFromUtf8(std::string_view utf8, std::string& fault) {
  const std::optional<std::u32string> text = DecodeUtf8(utf8);
  if (!text) {
    fault = "the password is not UTF-8 text";
    return std::nullopt;
  }
  if (text->size() > static_cast<std::size_t>(kPasswordTypingLimit)) {
    fault = "the password has " + std::to_string(text->size()) + " characters; at most " +
            std::to_string(kPasswordTypingLimit) + " are allowed";
    return std::nullopt;
  }
  std::optional<std::string> bytes = EncodeWindows1252(*text);
  if (!bytes) {
    fault = "the password holds a character that Windows-1252 cannot store";
    return std::nullopt;
  }
  return bytes;
}

std::optional<LabSettingsView> ReadLabSettings(const std::string& dbPath,
                                               SettingsReporter& reporter) {
  LabSettingsView view;
  if (!LoadSrvConfigFromDB(dbPath, kSettingsTable, kSettingsKey, view.stored, view.defaultsUsed,
                           reporter))
    return std::nullopt;
  view.debugOn = view.stored.DebugFlag == "1";
  if (view.defaultsUsed) {
    view.passwordSet = true;
    return view;
  }
  const std::string& stored = view.stored.Password;
  view.passwordSet = !stored.empty() && stored != kStoredNull;
  if (view.passwordSet) {
    try {
      DecryptServerPassword(stored);
    } catch (const std::exception&) {
      view.passwordUnreadable = true;
    }
  }
  return view;
}

}  // namespace gravix
