// Opening and reading a file named by a DOS path, replacing a small one whole, and telling
// what a path names.
#include "services/host/posix/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/host/posix/error_numbers.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/read_ahead.h"
#include "services/host/posix/temporary_files.h"

namespace marloven {

namespace {
constexpr int kWaitSliceMs = 200; // longest wait for a FIFO or device before a break check

class PosixFile final : public HostFile {
  public:
    // waits: a FIFO, pipe or device, whose reads may wait for data without end.
    PosixFile(Fd fd, bool waits) : fd_(std::move(fd)), waits_(waits) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        noted_ = false;
        if (ahead_) {
            // Plain reads go on where the chunks handed out end.
            at_ = ahead_->offset();
            ahead_.reset();
            if (::lseek(fd_.get(), at_, SEEK_SET) < 0)
                return Failure::error(read_error_number(errno), errno, "reading");
        }
        // A slice at a time, so that a Ctrl+C that comes just before the read is seen too.
        if (waits_) {
            pollfd p{fd_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, kWaitSliceMs);
            if (r == 0 || (r < 0 && errno == EINTR)) return Failure::interruption();
        }
        ssize_t n = ::read(fd_.get(), buffer, size);
        if (n >= 0) {
            at_ += n;
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) return Failure::interruption();
        return Failure::error(read_error_number(errno), errno, "reading");
    }
    Result<std::string_view> read_view(char* buffer, std::size_t size) override {
        // A regular file with more than one read of this size left is read ahead; a file
        // that one read takes whole starts no thread.
        if (!waits_ && !ahead_ && !ahead_tried_) {
            ahead_tried_ = true;
            struct stat st {};
            if (::fstat(fd_.get(), &st) == 0 && st.st_size - at_ > static_cast<off_t>(size))
                ahead_ = ReadAhead::start(fd_.get(), at_, size, look_, words_);
        }
        noted_ = ahead_ && ahead_->chunk() == size;
        if (noted_) return ahead_->next();
        return HostFile::read_view(buffer, size);
    }
    void drop_read_ahead() override {
        if (ahead_) ahead_->drop();
    }
    void look_at_chunks(ChunkLook look, std::string_view words) override {
        look_ = look;
        words_.assign(words);
        if (ahead_) ahead_->look_at_chunks(look, words);
    }
    ChunkNote last_note() const override { return noted_ ? ahead_->note() : ChunkNote{}; }

  private:
    Fd fd_;
    bool waits_;
    off_t at_ = 0; // where the plain reads have come to
    bool ahead_tried_ = false;
    bool noted_ = false; // the last read_view handed out a chunk read ahead
    ChunkLook look_ = nullptr;
    std::string words_;
    std::unique_ptr<ReadAhead> ahead_; // after fd_: its thread ends before the descriptor closes
};
} // namespace

Result<std::unique_ptr<HostFile>> open_dos_file(const DriveTable& drives,
                                                std::string_view dos_name) {
    Result<DriveTable::Resolved> where = drives.resolve(dos_name);
    if (!where.ok()) return where.failure();
    const std::string& path = where.value().host_path;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == EINTR) return Failure::interruption(path);
        return Failure::error(open_error_number(errno, path), errno, path);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return Failure::error(kPathFileAccessError, EISDIR, path);
    return std::unique_ptr<HostFile>(
        std::make_unique<PosixFile>(std::move(fd), !S_ISREG(st.st_mode)));
}

Result<> replace_dos_file(const DriveTable& drives, std::string_view dos_name,
                          std::string_view bytes) {
    Result<DriveTable::Resolved> where = drives.resolve(dos_name);
    if (!where.ok()) return where.failure();
    const std::string& path = where.value().host_path;
    // The temporary file is made beside it, in the directory held open, and is on the signal
    // handlers' list, so that a signal leaves none behind.
    const std::string target_name = base_name(path);
    Fd dir(::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Failure::error(open_error_number(errno, path), errno, path);
    std::string temporary = "." + target_name + ".XXXXXX";
    Fd fd(create_temporary_file(dir.get(), temporary));
    if (!fd) return Failure::error(open_error_number(errno, path), errno, path);
    auto failed = [&](int err) {
        remove_temporary_file(dir.get(), temporary);
        return Failure::error(read_error_number(err), err, path);
    };
    // An existing file keeps its permission bits; a new one is readable by all.
    struct stat st {};
    const mode_t mode =
        ::fstatat(dir.get(), target_name.c_str(), &st, 0) == 0 ? st.st_mode & 07777 : 0644;
    if (::fchmod(fd.get(), mode) != 0) return failed(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return failed(errno);
    if (::close(fd.release()) != 0) return failed(errno);
    if (!put_temporary_file_in_place(dir.get(), temporary, target_name)) return failed(errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return Failure::error(read_error_number(errno), errno, path);
    return {};
}

Result<PathKind> dos_path_kind(const DriveTable& drives, std::string_view dos_name) {
    Result<DriveTable::Resolved> where = drives.resolve(dos_name);
    if (!where.ok()) {
        const ErrorNumber error = where.failure().number;
        if (error == kPathNotFound || error == kDeviceUnavailable || error == kDiskNotReady)
            return PathKind::missing;
        return where.failure();
    }
    const DriveTable::Resolved& found = where.value();
    if (!found.last_exists) return PathKind::missing;
    struct stat st {};
    if (::stat(found.host_path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return PathKind::missing;
        return Failure::error(open_error_number(errno, found.host_path), errno, found.host_path);
    }
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    // "NAME\" names a directory: a file of that name is not one.
    return found.names_directory ? PathKind::missing : PathKind::file;
}

Result<std::string> PosixDrives::current_directory() {
    std::string text = table_.current_directory_text();
    if (text.empty()) return Failure::error(kDeviceUnavailable); // the start drive was not found
    return text;
}

} // namespace marloven
