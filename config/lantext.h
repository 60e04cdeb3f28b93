// The texts of lan_tbl (port, password, debug flag) between their stored
// bytes and the tool's fields. Stored bytes are Windows-1252, with the rule
// written in common/windows1252.h: every byte string shows as text and the
// text gives back the same bytes. Pure functions, any thread.
#pragma once

#include <QString>
#include <string>

namespace gravix {

// The text that the stored `bytes` stand for; never fails.
QString FromLanText(const std::string& bytes);

// Whether every character of `text` has a Windows-1252 byte.
bool IsLanText(const QString& text);

// The bytes `text` is stored as. Throws std::invalid_argument when a
// character has no byte (the fields refuse such characters, so this means
// a text that did not come from them).
std::string ToLanText(const QString& text);

}  // namespace gravix
