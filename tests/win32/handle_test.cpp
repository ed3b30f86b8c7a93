// The handle owner: a handle is closed exactly once, by its last owner, and neither of the
// system's "no handle" values is one.
#include <gtest/gtest.h>
#include <windows.h>

#include <type_traits>
#include <utility>

#include "services/host/win32/handle.h"

namespace marloven {
namespace {

// Checks that Handle owns a system handle alone: it can be moved but not copied, and closes what
// it holds on destruction, reset or assignment, unless release gave it up. The tests keep the raw
// value beside the owner and ask the system whether that value is still open.
static_assert(!std::is_copy_constructible_v<Handle> && !std::is_copy_assignable_v<Handle>);
static_assert(std::is_nothrow_move_constructible_v<Handle>);

// GetHandleInformation fails for a closed handle. The system may give a closed value out again, so
// the answer holds just while no new handle has been made since.
bool is_open(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

HANDLE new_event() {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(h != nullptr);
    return h;
}

TEST(Handle, ClosesWhatItHoldsWhenItGoes) {
    HANDLE raw = new_event();
    {
        Handle owner(raw);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(Handle, NullAndInvalidAreNone) {
    // Both values are needed: CreateEventW reports failure with null, CreateFileW with
    // INVALID_HANDLE_VALUE.
    EXPECT_FALSE(Handle());
    EXPECT_FALSE(Handle(nullptr));
    EXPECT_FALSE(Handle(INVALID_HANDLE_VALUE));
    // A failed CreateFileW, as open_read gets it.
    Handle missing(CreateFileW(L"C:\\no such directory\\no such file", GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(missing);
}

TEST(Handle, MovingHandsTheHandleOn) {
    HANDLE raw = new_event();
    Handle first(raw);
    Handle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    first.reset(); // the one moved from closes nothing
    EXPECT_TRUE(is_open(raw));

    Handle third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
    third.reset();
    EXPECT_FALSE(is_open(raw));
}

TEST(Handle, AssigningClosesTheOldHandle) {
    HANDLE old_raw = new_event(), new_raw = new_event();
    Handle owner(old_raw);
    owner = Handle(new_raw);
    EXPECT_FALSE(is_open(old_raw));
    EXPECT_TRUE(is_open(new_raw));
    // The third event is made while new_raw is still open, so it cannot get the same value and
    // make the check on new_raw misleading.
    owner.reset(old_raw = new_event());
    EXPECT_FALSE(is_open(new_raw));
    EXPECT_TRUE(is_open(old_raw));
}

TEST(Handle, ReleaseGivesTheHandleUpUnclosed) {
    HANDLE raw = new_event();
    {
        Handle owner(raw);
        EXPECT_EQ(owner.release(), raw);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(is_open(raw));
    // After release no owner is left to close it.
    CloseHandle(raw);
}

} // namespace
} // namespace marloven
