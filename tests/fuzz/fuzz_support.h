#pragma once
// Helpers shared by the fuzz targets: reading the fuzzer's bytes as fields, and property checks
// that stop the run (libFuzzer keeps the input that broke one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace velsa::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

// A property every input must keep.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::velsa::fuzz::fail(#cond, __FILE__, __LINE__);                                                  \
    } while (0)

// Takes the input from the front; reading past the end gives zeros and empty spans.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool empty() const { return bytes_.empty(); }
    std::size_t left() const { return bytes_.size(); }

    std::uint8_t byte() {
        if (bytes_.empty())
            return 0;
        const std::uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | (std::uint32_t{u16()} << 16)); }

    std::span<const std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, bytes_.size());
        auto out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return out;
    }
    std::span<const std::uint8_t> rest() { return bytes(bytes_.size()); }

    static std::string_view text(std::span<const std::uint8_t> s) {
        return {reinterpret_cast<const char*>(s.data()), s.size()};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Message boxes go nowhere: a target that makes the code under test complain must stay quiet.
class SilentDialogs : public platform::Dialogs {
public:
    platform::Answer show(const std::string&, const std::string&, platform::Buttons buttons,
                          const void* = nullptr) override {
        ++shown;
        return buttons == platform::Buttons::YesNo ? platform::Answer::Yes : platform::Answer::Ok;
    }
    int shown = 0;
};

} // namespace velsa::fuzz
