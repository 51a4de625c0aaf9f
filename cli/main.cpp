#include "cli/commands.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    velsa::cli::installInterruptHandler();
    velsa::cli::Io io{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    int code = velsa::cli::run(argc, argv, io);
    std::cout.flush();
    return code;
}
