// The drives and files of a Windows host: the system's own drives and per-drive current
// directories (the one being left kept in its "=L:" environment entry, as cmd.exe keeps it),
// and files opened for reading by their DOS names through one owned handle, failures given
// as error numbers; a small file is replaced whole through a temporary file beside it, and
// what a path names is told by its attributes, without opening it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

Result<std::unique_ptr<HostFile>> open_dos_file(std::string_view dos_name);
Result<> replace_dos_file(std::string_view dos_name, std::string_view bytes);
Result<PathKind> dos_path_kind(std::string_view dos_name);

class Win32Drives final : public Drives {
  public:
    Result<std::string> current_directory() override;
    Result<> change_drive(char letter) override;
    Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) override {
        return open_dos_file(dos_name);
    }
    Result<> replace_file(std::string_view dos_name, std::string_view bytes) override {
        return replace_dos_file(dos_name, bytes);
    }
    Result<PathKind> path_kind(std::string_view dos_name) override {
        return dos_path_kind(dos_name);
    }
};

} // namespace marloven
