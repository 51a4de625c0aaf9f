#include "cli/commands.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    velsa::cli::prepareConsole();
    velsa::cli::installInterruptHandler();
    const std::vector<std::string> args = velsa::cli::commandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const auto& a : args)
        pointers.push_back(a.c_str());
    velsa::cli::Io io{std::cout, std::cerr, velsa::cli::stderrIsTerminal(), velsa::cli::stdoutIsTerminal()};
    int code = velsa::cli::run(static_cast<int>(pointers.size()), pointers.data(), io);
    std::cout.flush();
    return code;
}
