#pragma once
// A file written through a stream beside its target and put in the target's place only when it is
// whole: a failure or a kill part-way leaves the target as it was (or absent) and no other file.
#include <cstdio>
#include <filesystem>
#include <string>

namespace velsa::platform {

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement(); // a temporary not put in place is removed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary in the target's folder; false with error(). A symbolic link as the
    // target stays a link: the file it points to is the one replaced.
    bool open(const std::filesystem::path& target);
    std::FILE* stream() const { return stream_; }
    // Flushes the stream to disk, closes it and puts the file in the target's place; an existing
    // target is replaced only when `replace` (else one that appeared meanwhile is kept and this
    // fails). False with error(); the temporary is gone either way.
    bool commit(bool replace);
    // The system's reason for the last failure.
    const std::string& error() const { return error_; }

private:
    void discard();
    // The file a target names: a symbolic link's file, in a folder of its own ("./" when none).
    static std::filesystem::path resolvedTarget(const std::filesystem::path& target);

    std::FILE* stream_ = nullptr;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::string error_;
};

} // namespace velsa::platform
