/*
 * Converts lan_tbl texts between stored Windows-1252 bytes and QString by way of UCS-4 code
 * points; Encode is the single check behind both IsLanText and ToLanText.
 */
#include "config/lantext.h"

#include <QList>
#include <optional>
#include <stdexcept>

#include "common/windows1252.h"

namespace gravix {
namespace {

// An unpaired surrogate becomes U+FFFD here, which has no byte either.
std::optional<std::string> Encode(const QString& text) {
  const QList<uint> ucs4 = text.toUcs4();
  // Widened to char32_t for the common encoder.
  std::u32string codePoints(ucs4.begin(), ucs4.end());
  return EncodeWindows1252(codePoints);
}

}  // namespace

QString FromLanText(const std::string& bytes) {
  const std::u32string text = DecodeWindows1252(bytes);
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsLanText(const QString& text) { return Encode(text).has_value(); }

std::string ToLanText(const QString& text) {
  std::optional<std::string> bytes = Encode(text);
  // Only a character with no Windows-1252 byte gets here.
  if (!bytes) throw std::invalid_argument("the text holds a character that cannot be stored");
  return *std::move(bytes);
}

}  // namespace gravix
