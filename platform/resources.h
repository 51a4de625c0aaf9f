#pragma once
// Named byte blobs compiled into a program (stand-in for RCDATA resources).
// The build registers them with velsa_embed_resources(); names are matched without regard to case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velsa::platform {

struct ResourceEntry {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// Made by generated code at static initialisation; registers a table of entries.
class ResourceRegistrar {
public:
    ResourceRegistrar(const ResourceEntry* entries, std::size_t count);
};

struct Resource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

std::optional<Resource> findResource(std::string_view name);

// A read cursor over a resource's bytes.
class ResourceStream {
public:
    explicit ResourceStream(Resource resource) : res_(resource) {}
    std::size_t size() const { return res_.size; }
    std::size_t position() const { return pos_; }
    void seek(std::size_t position) { pos_ = position < res_.size ? position : res_.size; }
    // Copies up to n bytes from the cursor; returns how many were copied (0 at the end).
    std::size_t read(void* buffer, std::size_t n);

private:
    Resource res_;
    std::size_t pos_ = 0;
};

} // namespace velsa::platform
