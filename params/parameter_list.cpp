#include "params/parameter_list.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "params/validation.h"
#include "platform/dialogs.h"
#include "platform/resources.h"

namespace velsa::params {

namespace {

using XmlNode = rapidxml::xml_node<char>;

std::string attributeText(const XmlNode* node, const char* name) {
    const auto* attribute = node->first_attribute(name);
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

std::optional<std::string> attributeIfPresent(const XmlNode* node, const char* name) {
    const auto* attribute = node->first_attribute(name);
    if (!attribute)
        return std::nullopt;
    return std::string(attribute->value(), attribute->value_size());
}

std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A bound as a decimal number; a comma is taken as the decimal separator too. nullopt when the
// text is not a number, which the caller treats like a missing bound.
std::optional<float> parseBound(std::string_view raw) {
    std::string text(trimBlanks(raw));
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    for (char& c : text) {
        if (c == ',')
            c = '.';
    }
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || std::isnan(value))
        return std::nullopt;
    // Out of float range counts as unbounded on that side rather than an undefined conversion.
    if (value > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

ParameterType typeOfWord(std::string_view word) {
    if (word == "string")
        return ParameterType::String;
    if (word == "number")
        return ParameterType::Number;
    if (word == "float")
        return ParameterType::Float;
    if (word == "enum")
        return ParameterType::Enum;
    return ParameterType::Unknown;
}

// Removes every occurrence of pattern, again and again, as if searching from the start after each
// removal. The patterns used here cannot overlap themselves, so a single pass with the output as a
// stack gives the same result in linear time.
void removeRepeatedly(std::string& text, std::string_view pattern) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (out.size() >= pattern.size() &&
            std::string_view(out).substr(out.size() - pattern.size()) == pattern)
            out.resize(out.size() - pattern.size());
    }
    text = std::move(out);
}

// "\n" becomes a line feed; a backslash at the very end of a CR LF line joins the next line on.
std::string processDescription(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    removeRepeatedly(out, "\\\r\n");
    return out;
}

} // namespace

const EnumItem* EnumValueList::itemAt(int index) const {
    auto i = static_cast<unsigned>(index);
    return i < items.size() ? &items[i] : nullptr;
}

std::string EnumValueList::textOfValue(std::string_view value) const {
    auto code = parseInt32(value);
    if (!code)
        return {};
    for (const auto& item : items) {
        if (item.value == *code)
            return item.text;
    }
    return {};
}

ParameterList::ParameterList() {
    auto resource = platform::findResource("parameter_list");
    if (!resource) {
        reportLoadError("не найдено встроенное описание параметров (PARAMETER_LIST)");
        return;
    }
    std::vector<char> buffer(resource->size + 1, '\0');
    std::copy(resource->data, resource->data + resource->size, buffer.begin());
    load(buffer);
}

ParameterList ParameterList::fromXml(std::string_view xml) {
    ParameterList list{Empty{}};
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    list.load(buffer);
    return list;
}

void ParameterList::reportLoadError(std::string text) {
    loadError_ = std::move(text);
    platform::dialogs().show(loadError_, "Ошибка", platform::Buttons::Ok);
}

void ParameterList::load(std::vector<char>& buffer) {
    // The document carries a 64 KiB pool inside it: keep it off the stack.
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    try {
        document->parse<0>(buffer.data());
    } catch (const rapidxml::parse_error& e) {
        reportLoadError(std::string("ошибка парсера: ") + e.what());
        return;
    }
    const XmlNode* resources = document->first_node("resources");
    const XmlNode* parametersNode = resources ? resources->first_node("parameters") : nullptr;
    if (!parametersNode)
        return;

    // Every list first, so that a group may use a list written after it.
    for (const XmlNode* e = parametersNode->first_node("enum"); e; e = e->next_sibling("enum")) {
        auto listName = attributeIfPresent(e, "name");
        if (!listName)
            continue;
        EnumValueList list(std::move(*listName));
        for (const XmlNode* item = e->first_node("item"); item; item = item->next_sibling("item")) {
            // An item without a usable code could neither be chosen nor stored: leave it out.
            auto code = parseInt32(trimBlanks(attributeText(item, "value")));
            if (!code)
                continue;
            list.items.push_back(EnumItem{*code, attributeText(item, "text")});
        }
        enumLists_.push_back(std::move(list));
    }

    for (const XmlNode* g = parametersNode->first_node("group"); g; g = g->next_sibling("group")) {
        groups_.emplace_back(attributeText(g, "name"), attributeText(g, "after"));
        const std::string& groupName = groups_.back().name;
        for (const XmlNode* p = g->first_node("parameter"); p; p = p->next_sibling("parameter")) {
            ParameterStruct s;
            s.key = attributeText(p, "key");
            s.type = typeOfWord(attributeText(p, "type"));
            s.enumName = attributeText(p, "enum");
            s.defaultValue = attributeText(p, "default");
            if (auto bound = parseBound(attributeText(p, "min")))
                s.min = *bound;
            if (auto bound = parseBound(attributeText(p, "max")))
                s.max = *bound;
            s.name = attributeText(p, "name");
            s.description = processDescription(attributeText(p, "description"));
            s.group = groupName;
            parameters_.emplace_back(std::move(s));
        }
    }
}

const ParameterGroup* ParameterList::groupAt(int index) const {
    auto i = static_cast<unsigned>(index);
    return i < groups_.size() ? &groups_[i] : nullptr;
}

Parameter* ParameterList::parameterAt(int index) {
    auto i = static_cast<unsigned>(index);
    return i < parameters_.size() ? &parameters_[i] : nullptr;
}

const Parameter* ParameterList::parameterAt(int index) const {
    auto i = static_cast<unsigned>(index);
    return i < parameters_.size() ? &parameters_[i] : nullptr;
}

void ParameterList::resetToDefaults() {
    for (auto& p : parameters_)
        p.resetToDefault();
}

int ParameterList::indexOfKey(std::string_view key) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].key == key)
            return static_cast<int>(i);
    }
    return -1;
}

void ParameterList::setValueByKey(std::string_view key, std::string_view value) {
    if (Parameter* p = parameterAt(indexOfKey(key)))
        p->value = value;
}

std::string ParameterList::displayValue(std::string_view key) const {
    const Parameter* p = parameterAt(indexOfKey(key));
    if (!p)
        return {};
    if (p->type != ParameterType::Enum)
        return p->value;
    const EnumValueList* list = findEnumList(p->enumName);
    return list ? list->textOfValue(p->value) : std::string();
}

const EnumValueList* ParameterList::findEnumList(std::string_view name) const {
    for (const auto& list : enumLists_) {
        if (list.name == name)
            return &list;
    }
    return nullptr;
}

std::vector<Parameter> ParameterList::parametersOfGroup(std::string_view groupName) const {
    std::vector<Parameter> result;
    for (const auto& p : parameters_) {
        if (p.group == groupName)
            result.push_back(p);
    }
    return result;
}

void ParameterList::parseSettingsText(std::string_view text) {
    resetToDefaults();
    for (const auto& entry : settingsTextEntries(text)) {
        if (entry.hasValue)
            setValueByKey(entry.key, entry.value);
    }
}

std::vector<SettingsEntry> settingsTextEntries(std::string_view text) {
    std::vector<SettingsEntry> entries;
    text = text.substr(0, text.find('\0'));
    std::size_t pos = 0;
    int line = 1;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view current = text.substr(pos, end - pos);
        std::size_t eq = current.find('=');
        if (eq != std::string_view::npos)
            entries.push_back(
                {std::string(current.substr(0, eq)), std::string(current.substr(eq + 1)), line});
        else if (!current.empty())
            entries.push_back({std::string(current), {}, line, false});
        if (end >= text.size())
            break;
        pos = end + 1;
        // A CR LF pair ends one line.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
        ++line;
    }
    return entries;
}

std::string ParameterList::formatSettingsText() const {
    std::string text;
    for (const auto& p : parameters_) {
        if (p.isDefault())
            continue;
        text += p.key;
        text += '=';
        text += p.value;
        text += '\n';
    }
    return text;
}

} // namespace velsa::params
