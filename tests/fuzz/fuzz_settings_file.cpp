// The settings file reader: a file of any bytes, read as the editor loads a settings file.
//
// Properties: a file holding a NUL is refused and the text left alone; otherwise the text read is the
// file's lines, each ended by CR LF, with no other CR or LF; reading it once more changes nothing; it
// holds the same lines as the file (so it parses to the same settings).
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "params/settings_file.h"

using velsa::fuzz::Input;

namespace {

// The lines of a text as the reader sees them: split at CR LF, lone CR and lone LF.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// A file in memory, reached by a path, so each run costs no disk.
struct MemoryFile {
    MemoryFile() : fd(::memfd_create("velsa-fuzz-settings", 0)), path("/proc/self/fd/" + std::to_string(fd)) {
        FUZZ_CHECK(fd >= 0);
    }
    void fill(std::string_view bytes) const {
        FUZZ_CHECK(::ftruncate(fd, 0) == 0);
        FUZZ_CHECK(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    }
    int fd;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MemoryFile file;
    Input in(data, size);
    const std::string_view bytes = Input::text(in.rest());
    file.fill(bytes);

    std::string text = "\x01untouched";
    const auto status = velsa::params::readSettingsFile(file.path, text);
    if (bytes.size() > velsa::params::kMaxSettingsFileBytes) {
        FUZZ_CHECK(!status && !status.notSettingsText && text == "\x01untouched");
        return 0;
    }
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        FUZZ_CHECK(!status && status.notSettingsText && text == "\x01untouched");
        FUZZ_CHECK(status.reason == "not a settings text (a NUL byte at offset " + std::to_string(nul) + ")");
        return 0;
    }
    FUZZ_CHECK(status);

    const auto lines = linesOf(bytes);
    std::string expected;
    for (const auto line : lines) {
        expected += line;
        expected += "\r\n";
    }
    FUZZ_CHECK(text == expected);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
    FUZZ_CHECK(velsa::params::joinLinesCrLf(text) == text);
    return 0;
}
