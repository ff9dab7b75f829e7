#pragma once
// Whole-file reads and atomic whole-file writes, with the system's error codes.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace wrenfold::state {

// The file's bytes. A directory fails with "Is a directory".
tl::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Replaces the file's contents in one step: the text goes to a temporary file beside it,
// which is flushed to disk and renamed over the target. On failure the temporary file is
// removed and the old file is left as it was. A symbolic link is followed, so the file it
// points to is replaced rather than the link; an existing file keeps its permissions.
tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace wrenfold::state
