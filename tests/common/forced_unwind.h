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

// Clears the marks of the caller's frame and of the frames that lay below it. Also for
// a catch-all that rethrows a thread's unwind: the rethrow runs the sanitizer's own
// clearing for a no-return call, which itself runs over the marks first.
inline void ClearStackMarks()
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr unsigned long kBelow = 16 * 1024;  // more than the frames of a test's call
    constexpr unsigned long kAbove = 1024;       // the caller's frame and its caller's
    auto* here = static_cast<char*>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(here - kBelow, kBelow + kAbove);
#endif
}

// Clears them as the unwinding passes its holder.
class StackMarksCleared final {
public:
    StackMarksCleared() = default;
    StackMarksCleared(const StackMarksCleared&) = delete;
    StackMarksCleared& operator=(const StackMarksCleared&) = delete;
    ~StackMarksCleared() { ClearStackMarks(); }
};

}  // namespace testutil
