// The drives and files of a POSIX host: the current drive and directory kept by the drive
// table, and files opened for reading by their DOS names: the name mapped through the table,
// the file read through one owned descriptor, failures given as error numbers. A FIFO or
// device is waited for a short slice at a time, and an open or read that a signal or the
// end of a slice cuts short is interrupted, so that the caller's break check runs. A small
// file is replaced whole through a temporary file beside it. What a path names is told by
// stat, which opens nothing.
#pragma once

#include <memory>
#include <string_view>

#include "services/host/host.h"
#include "services/host/posix/drives.h"

namespace marloven {

Result<std::unique_ptr<HostFile>> open_dos_file(const DriveTable& drives,
                                                std::string_view dos_name);
Result<> replace_dos_file(const DriveTable& drives, std::string_view dos_name,
                          std::string_view bytes);
Result<PathKind> dos_path_kind(const DriveTable& drives, std::string_view dos_name);

class PosixDrives final : public Drives {
  public:
    explicit PosixDrives(DriveTable& table) : table_(table) {}
    Result<std::string> current_directory() override;
    Result<> change_drive(char letter) override { return table_.select(letter); }
    Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) override {
        return open_dos_file(table_, dos_name);
    }
    Result<> replace_file(std::string_view dos_name, std::string_view bytes) override {
        return replace_dos_file(table_, dos_name, bytes);
    }
    Result<PathKind> path_kind(std::string_view dos_name) override {
        return dos_path_kind(table_, dos_name);
    }

  private:
    DriveTable& table_;
};

} // namespace marloven
