/*
 * Reads a file whole as UTF-8 text, and opens one for appending. Both open without blocking and
 * accept only a regular file, as fstat reports it. Failures carry the system's error number and
 * text, or 0 and a reason of their own.
 */
#include "core/utils/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "utils/unicode.hpp"

namespace vantrel {

namespace {
Err<FileReadError> os_error(int err) { return make_err(FileReadError{err, std::system_category().message(err)}); }
}  // namespace

Result<std::string, FileReadError> read_regular_utf8_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  // Closes the descriptor on every return after a successful open, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return make_err(FileReadError{0, "not a regular file"});

  std::string text;
  // The size only sets the reservation: reading goes on until read returns 0, so a file that
  // changes meanwhile is still read as it stands.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is tried again.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!unicode::is_valid_utf8(text)) return make_err(FileReadError{0, "stream did not contain valid UTF-8"});
  return text;
}

Result<int, FileReadError> open_regular_file_for_append(const std::filesystem::path& path, unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_err(FileReadError{0, "not a regular file"});
  }
  // Writes to a regular file never wait anyway; clear the flag so that they are plain writes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace vantrel
