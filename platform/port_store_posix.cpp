// The port name in a small INI file under the user's configuration folder, rewritten atomically
// so that a crash or a full disk never leaves a half-written file behind.
#include "platform/port_store.h"
#include "platform/user_folders.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velsa::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSection = "SOFTWARE\\ZV\\QN_USB_PORT";
constexpr std::string_view kValue = "Port";

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The section name of a "[...]" line, else nullopt. Registry key names ignore case and a
// trailing backslash, so ours does too.
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    std::string_view name = trim(line.substr(1, line.size() - 2));
    if (!name.empty() && name.back() == '\\')
        name.remove_suffix(1);
    return name;
}

bool isOurValue(std::string_view line) {
    auto eq = line.find('=');
    return eq != std::string_view::npos && sameText(trim(line.substr(0, eq)), kValue);
}

struct IniLine {
    std::string text; // without its line end
    std::string end;  // "\r\n", "\n", or for the last line "\r" or ""
};

struct IniText {
    std::vector<IniLine> lines;
    std::string eol = "\n"; // for the lines we add: the first line's end
    std::string bom;        // kept as found
};

// The file's bytes; "" when there is none, nullopt when it exists but cannot be read: rewriting it
// then would lose its other content.
std::optional<std::string> readText(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (k == 0)
            break;
        text.append(buf, static_cast<std::size_t>(k));
    }
    ::close(fd);
    return text;
}

IniText parse(std::string_view text) {
    IniText ini;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        ini.bom = std::string(text.substr(0, 3));
        text.remove_prefix(3);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        const bool lf = nl != std::string_view::npos;
        IniLine line{std::string(text.substr(start, stop - start)), lf ? "\n" : ""};
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            // Assigned whole: GCC 12 at -O3 takes an insert at the front for an overlapping copy.
            line.end = lf ? "\r\n" : "\r";
            if (ini.lines.empty())
                ini.eol = "\r\n";
        }
        ini.lines.push_back(std::move(line));
        start = stop + 1;
    }
    return ini;
}

// Index range [begin, end) of our section's body, or nullopt when the file has none.
std::optional<std::pair<std::size_t, std::size_t>> findSection(const IniText& ini) {
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        auto name = sectionOf(ini.lines[i].text);
        if (!name || !sameText(*name, kSection))
            continue;
        std::size_t end = i + 1;
        while (end < ini.lines.size() && !sectionOf(ini.lines[end].text))
            ++end;
        return std::pair{i + 1, end};
    }
    return std::nullopt;
}

bool replaceFile(const std::string& path, const std::string& content) {
    const fs::path target(path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    return !ec && replaceFileAtomically(target, content) == 0;
}

} // namespace

std::string PortStore::location() {
    std::string home = configHome();
    if (home.empty())
        return {};
    return home + "/velsa/port.ini";
}

std::string PortStore::portInText(std::string_view fileText) {
    const IniText ini = parse(fileText);
    auto section = findSection(ini);
    if (!section)
        return {};
    std::string value;
    for (std::size_t i = section->first; i < section->second; ++i) {
        const std::string& line = ini.lines[i].text;
        if (isOurValue(line))
            value = line.substr(line.find('=') + 1); // as it stands: spaces belong to the name
    }
    return value;
}

std::string PortStore::textWithPort(std::string_view fileText, const std::string& name) {
    IniText ini = parse(fileText);
    const std::string entry = std::string(kValue) + "=" + name;
    std::vector<IniLine>& lines = ini.lines;
    if (auto section = findSection(ini)) {
        // Replace the first value in place, drop repeats of it, keep everything else.
        std::vector<IniLine> out;
        bool placed = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            bool inSection = i >= section->first && i < section->second;
            if (inSection && isOurValue(lines[i].text)) {
                if (!placed)
                    out.push_back({entry, lines[i].end});
                placed = true;
                continue;
            }
            out.push_back(std::move(lines[i]));
        }
        if (!placed)
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(section->first), IniLine{entry, ini.eol});
        lines = std::move(out);
    } else {
        lines.push_back({"[" + std::string(kSection) + "]", ini.eol});
        lines.push_back({entry, ini.eol});
    }
    // Every line keeps its own end, so lines we do not touch stay byte for byte; one that no longer
    // comes last gets a line feed.
    std::string content = ini.bom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        content += lines[i].text;
        std::string end = lines[i].end;
        if (i + 1 < lines.size() && end.find('\n') == std::string::npos)
            end = end.empty() ? ini.eol : end + "\n";
        content += end;
    }
    return content;
}

std::string PortStore::readPort() {
    const std::string path = location();
    if (path.empty())
        return {};
    auto text = readText(path);
    return text ? portInText(*text) : std::string();
}

bool PortStore::writePort(const std::string& name) {
    // A line break would end the value early and turn the rest into a line of its own.
    if (name.find_first_of("\r\n") != std::string::npos)
        return false;
    const std::string path = location();
    if (path.empty())
        return false;
    auto text = readText(path);
    if (!text)
        return false;
    return replaceFile(path, textWithPort(*text, name));
}

} // namespace velsa::platform
