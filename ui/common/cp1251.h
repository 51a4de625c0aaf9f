#pragma once
// The windows' edge to the cp1251 model, files and wire, through Qt's "windows-1251" converters.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace velsa::ui {

QString fromCp1251(std::string_view bytes);

// nullopt when the text holds a character that cp1251 cannot hold; *bad then receives the first
// such character. Nothing is ever turned into "?".
std::optional<std::string> toCp1251(const QString& text, QString* bad = nullptr);

} // namespace velsa::ui
