// The passphrases of the password cipher. Constant data, safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace gravix {

// Key source of the stored server password (lan_tbl.lan2); the same in the
// service and the configuration tool, so that either can read what the other
// wrote.
inline constexpr std::string_view kSettingsPassphrase =
    "BrambleQuoit51836RunaVedko1982PellowAugust2013Autumn904PMEdrik372013Lumo641988Quill53027481";

// The laboratory application stores experiment passwords (xppw_tbl.password)
// under a passphrase that the service joins from these pieces, in this order,
// when its module is created; the joined text never lives in the binary whole.
inline constexpr std::array<std::string_view, 3> kExperimentPassphrasePieces = {
    "Marlowe7Tessellate42Quinby0Ru",
    "Fennick88Oberon3Zalt19Wyver",
    "Corvin5Hask",
};

// Joins kExperimentPassphrasePieces (67 characters).
inline std::string JoinExperimentPassphrase() {
  std::string joined;
  for (std::string_view piece : kExperimentPassphrasePieces) joined += piece;
  return joined;
}

// Default passphrase of the wellmeasure values in databases made by
// gravix-labdb; a real laboratory chooses its own and gives it to its clients.
inline constexpr std::string_view kDefaultMeasurePassphrase = "MeasureKey2026";

}  // namespace gravix
