// The runtime tests start actors on detached threads, as the program does; some are still
// finishing when the last test returns. Like the program, end the process without running
// static destructors under them.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // The exit below skips the leak check that would run at exit.
    __lsan_do_leak_check();
#endif
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(result);
}
