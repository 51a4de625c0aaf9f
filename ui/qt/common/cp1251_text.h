#pragma once
// The window's edge between QString and the model's cp1251 bytes (Qt's "windows-1251" converter).
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace velsa::ui {

QString fromCp1251(std::string_view bytes);

// nullopt when the text holds a character that cp1251 cannot hold; *bad then receives the first
// such character. Nothing is ever replaced by "?".
std::optional<std::string> toCp1251(const QString& text, QString* bad = nullptr);

} // namespace velsa::ui
