/*
 * Reads and replaces whole files over POSIX descriptors, returning errno values as error codes. A
 * write keeps a fixed order: create the temporary file, copy the mode, write, fsync, close,
 * rename, sync the directory. The data must reach the disk before the rename, or a crash could
 * leave the target's name on an incomplete file.
 */
#include "app/src/runtime/state/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenfold::state {
namespace {

// Call this straight after the failing call, before another one changes errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor when the scope ends, unless release() took it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// One write may take fewer bytes than asked: if 4 of 10 go out, the loop carries on with the other
// 6.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Staying in the target's directory keeps the rename on one filesystem, where it is atomic. The
// process id and the counter separate concurrent writers, as in ".config.toml.tmp-812-0".
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
    return target.parent_path() / name;
}

// Makes the rename itself durable. Errors are ignored, as the new contents are already in place by
// then.
void sync_directory(const std::filesystem::path& dir) {
    Descriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

tl::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return tl::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tl::unexpected(last_error());
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return tl::unexpected(std::make_error_code(std::errc::is_a_directory));
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(last_error());
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

tl::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path target = path;
    std::error_code ec;
    // Renaming over a link would replace the link itself, so the target becomes the file it
    // resolves to.
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = std::move(resolved);
    }
    const auto tmp = temporary_beside(target);
    Descriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return tl::unexpected(last_error());

    // The callers' last_error() argument is evaluated before this body runs, so close and unlink
    // cannot disturb the reported errno.
    const auto fail = [&](std::error_code error) -> tl::expected<void, std::error_code> {
        if (fd.valid()) ::close(fd.release());
        ::unlink(tmp.c_str());
        return tl::unexpected(error);
    };

    struct stat st {};
    // fchmod ignores the umask, so the old mode carries over exactly; a new file keeps 0666 less
    // the umask.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd.get(), st.st_mode & 07777);
    if (!write_all(fd.get(), contents)) return fail(last_error());
    if (::fsync(fd.get()) != 0) return fail(last_error());
    // Released first, so neither fail nor the destructor closes the descriptor a second time.
    if (::close(fd.release()) != 0) return fail(last_error());
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
    sync_directory(target.parent_path());
    return {};
}

}  // namespace wrenfold::state
