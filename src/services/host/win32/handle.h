// Handle, the one owner of a Win32 handle (a file, a process, a thread, an event): move-only,
// closed with CloseHandle when it goes. The system's two ways of saying "no handle",
// INVALID_HANDLE_VALUE (CreateFileW) and null (CreateEventW, OpenProcess), are both none.
// The standard handles are not owned: they stay bare HANDLEs.
#pragma once

#include <windows.h>

#include <utility>

namespace marloven {

class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    // Closes the handle held (if any) and holds h instead.
    void reset(HANDLE h = nullptr) {
        if (*this) CloseHandle(h_);
        h_ = h;
    }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(h_, nullptr); }

  private:
    HANDLE h_;
};

} // namespace marloven
