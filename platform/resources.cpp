#include "platform/resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace velsa::platform {

namespace {

std::vector<ResourceEntry>& table() {
    static std::vector<ResourceEntry> entries;
    return entries;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

ResourceRegistrar::ResourceRegistrar(const ResourceEntry* entries, std::size_t count) {
    table().insert(table().end(), entries, entries + count);
}

std::optional<Resource> findResource(std::string_view name) {
    for (const auto& e : table()) {
        if (sameName(e.name, name))
            return Resource{e.data, e.size};
    }
    return std::nullopt;
}

std::size_t ResourceStream::read(void* buffer, std::size_t n) {
    std::size_t k = std::min(n, res_.size - pos_);
    if (k > 0)
        std::memcpy(buffer, res_.data + pos_, k);
    pos_ += k;
    return k;
}

} // namespace velsa::platform
