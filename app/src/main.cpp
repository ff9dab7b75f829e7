#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/src/app.hpp"

int main(int argc, char** argv) {
    const int status = wrenfold::app::main_entry(argc, argv);
    // Actor threads are detached and may still be running: flush what was written and end the
    // process here, so that no static destructor runs under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
