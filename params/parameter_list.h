#pragma once
// The description of every controller setting (loaded from the embedded PARAMETER_LIST XML) and the
// current values. Every string here is cp1251 bytes; every value is held as text.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velsa::params {

enum class ParameterType : std::int32_t {
    Unknown = 0, // no type attribute, or a word other than the four below
    Number = 1,
    Enum = 2,
    String = 3,
    Float = 4,
};

struct EnumItem {
    std::int32_t value = 0;
    std::string text;
};

struct EnumValueList {
    explicit EnumValueList(std::string listName) : name(std::move(listName)) {}

    // The item at this position; nullptr outside 0 .. count-1.
    const EnumItem* itemAt(int index) const;
    // Text of the first item whose code equals the value text read as a decimal number
    // (so "03" finds code 3); empty when nothing matches or the text is not a number.
    std::string textOfValue(std::string_view value) const;

    std::vector<EnumItem> items; // document order, not sorted
    std::string name;
};

struct ParameterGroup {
    ParameterGroup(std::string groupName, std::string afterText)
        : name(std::move(groupName)), after(std::move(afterText)) {}

    std::string name;
    std::string after;
};

// A missing bound is infinite, so it never rejects anything.
struct ParameterStruct {
    std::string key;
    ParameterType type = ParameterType::Unknown;
    std::string enumName;
    std::string value;
    std::string defaultValue;
    float min = -std::numeric_limits<float>::infinity();
    float max = std::numeric_limits<float>::infinity();
    std::string name;
    std::string description;
    std::string group;
};

struct Parameter : ParameterStruct {
    explicit Parameter(ParameterStruct s) : ParameterStruct(std::move(s)) {}

    // Byte-for-byte comparison: "08" is not at the default "8".
    bool isDefault() const { return value == defaultValue; }
    void resetToDefault() { value = defaultValue; }
};

class ParameterList {
public:
    // Loads the embedded description. On failure the lists stay empty and the user is told
    // through platform::dialogs().
    ParameterList();
    // The same loading from a given XML text (cp1251 bytes).
    static ParameterList fromXml(std::string_view xml);

    // What the user was told when loading failed (UTF-8); empty when nothing was reported.
    const std::string& loadError() const { return loadError_; }

    const std::vector<ParameterGroup>& groups() const { return groups_; }
    const std::vector<EnumValueList>& enumLists() const { return enumLists_; }
    // Group after group in document order. The size never changes after loading, so indices and
    // references stay valid.
    const std::vector<Parameter>& parameters() const { return parameters_; }

    int groupCount() const { return static_cast<int>(groups_.size()); }
    int parameterCount() const { return static_cast<int>(parameters_.size()); }
    // nullptr outside 0 .. count-1 (so parameterAt(indexOfKey(k)) is safe).
    const ParameterGroup* groupAt(int index) const;
    Parameter* parameterAt(int index);
    const Parameter* parameterAt(int index) const;

    void resetToDefaults();
    // Index of the first parameter with exactly this key (case matters); -1 when none.
    int indexOfKey(std::string_view key) const;
    // Stores the value without validation; an unknown key is ignored.
    void setValueByKey(std::string_view key, std::string_view value);
    // The value; for an Enum parameter the text of its item instead. Empty for an unknown key,
    // a missing list or a code the list does not hold.
    std::string displayValue(std::string_view key) const;
    // First list with this name; nullptr when none.
    const EnumValueList* findEnumList(std::string_view name) const;
    // Copies, in list order; changing them changes nothing here.
    std::vector<Parameter> parametersOfGroup(std::string_view groupName) const;

    // Resets every value to its default, then applies the key=value lines (settingsTextEntries). Lines end at
    // every CR and LF; a NUL ends the text. Never fails: unknown keys and lines without "=" are dropped.
    void parseSettingsText(std::string_view text);
    // "key=value\n" for every parameter not at its default, in list order.
    std::string formatSettingsText() const;

private:
    struct Empty {};
    explicit ParameterList(Empty) {}
    // Parses the NUL-terminated buffer in place.
    void load(std::vector<char>& buffer);
    void reportLoadError(std::string text);

    std::vector<ParameterGroup> groups_;
    std::vector<EnumValueList> enumLists_;
    std::vector<Parameter> parameters_;
    std::string loadError_;
};

// The lines of a settings text as parseSettingsText reads them: lines end at every CR and LF, a NUL
// ends the text; keys are not looked up. Empty lines are left out; a line without "=" (which
// parseSettingsText drops) comes with hasValue false and the whole line as its key. line counts the
// line ends before it plus one, a CR LF pair counting as one.
struct SettingsEntry {
    std::string key;
    std::string value;
    int line = 0;
    bool hasValue = true;
};
std::vector<SettingsEntry> settingsTextEntries(std::string_view text);

} // namespace velsa::params
