#include "base/interrupt.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <limits>
#include <thread>

#include "base/exit.hpp"

namespace {

bool fd_readable() {
    struct pollfd p {
        base::interrupt_fd(), POLLIN, 0
    };
    return ::poll(&p, 1, 0) == 1;
}

TEST(Interrupt, RaiseSetsFlagAndWakesThePipe) {
    base::clear_interrupt();
    EXPECT_FALSE(base::interrupt_pending());
    EXPECT_FALSE(fd_readable());
    base::raise_interrupt();
    EXPECT_TRUE(base::interrupt_pending());
    EXPECT_TRUE(fd_readable());
    EXPECT_THROW(base::check_interrupt(), base::Interrupted);
    // Consumed: the flag is clear and the pipe drained.
    EXPECT_FALSE(base::interrupt_pending());
    EXPECT_FALSE(fd_readable());
    EXPECT_NO_THROW(base::check_interrupt());
}

TEST(Interrupt, ClearDropsAPendingInterrupt) {
    base::raise_interrupt();
    base::clear_interrupt();
    EXPECT_FALSE(base::interrupt_pending());
    EXPECT_NO_THROW(base::sleep_interruptible(std::chrono::milliseconds(1)));
}

TEST(Interrupt, SleepThrowsAtOnceWhenAlreadyPending) {
    base::raise_interrupt();
    EXPECT_THROW(base::sleep_interruptible(std::chrono::hours(1)), base::Interrupted);
    EXPECT_FALSE(base::interrupt_pending());
}

TEST(Interrupt, SignalDuringSleepEndsIt) {
    base::clear_interrupt();
    base::install_interrupt_handler();
    std::thread raiser([] {
        // SIGINT goes to the process; the handler sets the flag and wakes the sleeper.
        ::kill(::getpid(), SIGINT);
    });
    // Without the interrupt this would sleep for an hour and the test would never end.
    EXPECT_THROW(base::sleep_interruptible(std::chrono::hours(1)), base::Interrupted);
    raiser.join();
}

TEST(Interrupt, EndlessSleepWaitsForTheInterrupt) {
    base::clear_interrupt();
    for (double endless : {std::numeric_limits<double>::infinity(), 1e300}) {
        // Whether the byte comes before or during the sleep, the sleep must end by the interrupt,
        // not return early because its deadline overflowed.
        std::thread raiser([] { base::raise_interrupt(); });
        EXPECT_THROW(base::sleep_interruptible_seconds(endless), base::Interrupted) << endless;
        raiser.join();
    }
}

TEST(Interrupt, ShortSleepWithoutInterruptReturns) {
    base::clear_interrupt();
    EXPECT_NO_THROW(base::sleep_interruptible_seconds(0.001));
    EXPECT_NO_THROW(base::sleep_interruptible_seconds(0));
    EXPECT_NO_THROW(base::sleep_interruptible_seconds(-5));
}

}  // namespace
