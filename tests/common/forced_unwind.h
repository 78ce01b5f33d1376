// For test threads that are ended by force (pthread_cancel). AddressSanitizer does not
// follow the unwinding of a cancelled thread: the guard zones of the frames unwound stay
// marked on the thread's stack, and the sanitizer's own clean-up at the thread's end,
// whose frames fall on them, reports a stack-buffer-underflow. A thread procedure that
// may be cancelled holds a StackMarksCleared: as the unwinding passes it, it clears the
// marks of its own frame and of the frames below it. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace testutil {

class StackMarksCleared final {
public:
    static constexpr unsigned long kBelow = 16 * 1024;  // more than the frames of a test's call
    static constexpr unsigned long kAbove = 1024;       // the holder's frame and its caller's

    StackMarksCleared() = default;
    StackMarksCleared(const StackMarksCleared&) = delete;
    StackMarksCleared& operator=(const StackMarksCleared&) = delete;
    ~StackMarksCleared()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The frames unwound lay below this one; the holder's own frame and the ones
        // above it end without their epilogues too. (The sanitizer's own clearing for a
        // longjmp, __asan_handle_no_return, would itself run over the marks first.)
        auto* here = static_cast<char*>(__builtin_frame_address(0));
        __asan_unpoison_memory_region(here - kBelow, kBelow + kAbove);
#endif
    }
};

}  // namespace testutil
