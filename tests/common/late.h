// Upper time bounds of tests on a loaded machine.
#pragma once

#include <chrono>

namespace testutil {

// How much later than the product's own time a test may see a thing happen because a
// thread waited for a processor: a loaded machine (two cores shared with other work)
// holds a thread back for hundreds of milliseconds now and then. An upper bound
// ("within N ms") allows this much beyond what the product promises; a lower bound
// ("not before N ms") allows nothing. Where the fake on the other side can say when it
// did something, or where the quickest of a few tries can be taken, a test does that
// instead and keeps its bound tight.
inline constexpr double kLateMs = 1000.0;
inline constexpr std::chrono::milliseconds kLate{1000};

// The least of `tries` runs of `timed`, which returns how long it took (a number or a
// duration): a loaded machine holds a thread back now and then, but not in every one of
// a few tries, so the quickest keeps a tight upper bound.
template <typename Timed>
auto QuickestOf(int tries, Timed timed) -> decltype(timed()) {
    auto quickest = timed();
    for (int i = 1; i < tries; ++i) {
        const auto took = timed();
        if (took < quickest) quickest = took;
    }
    return quickest;
}

// QuickestOf for waits that cost seconds a try: the tries stop at the first one within
// `bound`. A right value usually costs one try; one that is wrong every time still
// runs (and fails) all of them.
template <typename Bound, typename Timed>
auto QuickestWithin(int tries, Bound bound, Timed timed) -> decltype(timed()) {
    auto quickest = timed();
    for (int i = 1; i < tries && bound < quickest; ++i) {
        const auto took = timed();
        if (took < quickest) quickest = took;
    }
    return quickest;
}

}  // namespace testutil
