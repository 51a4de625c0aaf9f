#pragma once
// Replacing a file so that a crash or a kill at any moment leaves either the old file or the new
// one, whole. Shared by the settings files and the port store.
#include <filesystem>
#include <string_view>

namespace velsa::platform {

// Writes the bytes to a temporary file beside the target, flushes it to disk and renames it over
// the target; the replacement keeps the old file's permissions, and a symbolic link stays a link
// (the file it points to is replaced). Temporaries that a process which died part-way left beside
// the target are removed first. Returns 0, or the errno of the step that failed; on failure the old
// file is untouched and this call's temporary is gone.
int replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The steps of a replacement, for tests that stop a process between them.
enum class ReplaceStep { TemporaryCreated, PartWritten, Written, Flushed, Closed, Renamed };
using ReplaceHook = void (*)(ReplaceStep);
// Called at every step in this process from now on; nullptr to stop.
void setReplaceHook(ReplaceHook hook);

} // namespace velsa::platform
