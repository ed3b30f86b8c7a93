// The host on Linux, the BSDs and macOS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/host/host.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/signals.h"
#include "services/host/posix/terminal.h"

namespace marloven {

class PosixHost final : public Host {
  public:
    PosixHost(int argc, char** argv);
    ~PosixHost() override;

    bool stdout_is_console() const override { return stdout_console_; }
    bool stdin_is_console() const override { return stdin_console_; }
    OutputKind output_kind() const override { return output_kind_; }
    void write_stdout(std::string_view bytes) override;

    ScreenSize screen_size() override { return terminal_->size(); }
    CellPos query_cursor() override { return terminal_->query_cursor(); }
    void set_print_area(int bottom_row) override { terminal_->set_print_area(bottom_row); }
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) override {
        terminal_->put_cell(row, col, ch, attr);
    }
    void scroll_print_area(std::uint8_t attr) override { terminal_->scroll_print_area(attr); }
    void clear_print_area(std::uint8_t attr) override { terminal_->clear_print_area(attr); }
    void place_cursor(int row, int col) override { terminal_->place_cursor(row, col); }
    void bell() override { terminal_->bell(); }
    void flush() override;

    KeyPoll poll_key(std::string& key) override;
    void wait_for_key(int timeout_ms) override;
    void discard_keys() override;
    bool take_break_request() override { return take_break_signal(); }
    bool take_pause_request() override;
    AttentionFlag* attention_flag() override { return marloven::attention_flag(); }

    LocalTime local_time() override;
    void sleep_ms(int ms) override;

    const std::vector<std::string>& arguments() const override { return args_; }
    std::optional<std::string> environment(std::string_view name) const override;

    Result<std::string> current_directory() override;
    Result<> change_drive(char letter) override { return drives_.select(letter); }
    Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) override;

    // A COMSPEC command gets the user's terminal settings; the built-in copy keeps ours.
    void release_terminal() override { terminal_->release(comspec_.has_value()); }
    void reclaim_terminal() override { terminal_->reclaim(); }
    Result<int> run_command(std::string_view text) override;

    void restore_terminal() override { terminal_->restore(); }
    bool take_resumed() override { return terminal_->take_resumed(); }

  private:
    bool stdin_console_ = false, stdout_console_ = false;
    OutputKind output_kind_ = OutputKind::redirected;
    std::string stdout_buffer_;
    std::vector<std::string> args_;
    DriveTable drives_;
    std::unique_ptr<Terminal> terminal_;
    // The command interpreter COMSPEC names, read once at start; none: the built-in copy.
    std::optional<std::string> comspec_;
};

} // namespace marloven
