#pragma once

#include <filesystem>
#include <string>

#include "core/utils/result.hpp"

namespace vantrel {

struct FileReadError {
  int os_error = 0;     // the system's error number, or 0 for a reason of our own
  std::string message;  // the system's text for os_error, or our reason
};

// The whole file as UTF-8 text. Configuration files are read with it: the file is opened
// without blocking and read only when it is a regular file, so a FIFO or a device under a
// configuration file's name can neither stall the reader nor feed it without end ("not a
// regular file"); a directory fails with the system's EISDIR, text that is not UTF-8 with
// "stream did not contain valid UTF-8".
Result<std::string, FileReadError> read_regular_utf8_file(const std::filesystem::path& path);

// A descriptor for appending to the file, created with `mode` (before the process mask) when
// missing. The same rules as for reading: opened without blocking, and only a regular file is
// accepted, so a FIFO or a device under the name is never written to. The caller closes it.
Result<int, FileReadError> open_regular_file_for_append(const std::filesystem::path& path, unsigned mode);

}  // namespace vantrel
