#pragma once
// Runs the velsa tool in-process against a virtual controller, with the stored port kept in a
// temporary configuration folder (and settings backups in a temporary data folder).
#include "cli/commands.h"
#include "sim/virtual_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

namespace velsa::testing {

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        unsetenv("VELSA_PORT");
        ASSERT_TRUE(sim.start()) << sim.error();
    }

    CliResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "velsa");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        std::ostringstream out, err;
        cli::Io io{out, err, false};
        CliResult r;
        r.code = cli::run(static_cast<int>(argv.size()), argv.data(), io);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // Runs with -p pointing at the virtual controller.
    CliResult runOnSim(std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", sim.portPath()});
        return run(std::move(args));
    }

    bool settingsWereWritten() const {
        for (const auto& f : sim.received()) {
            if ((f.typeWord & 0x7FFF) == 201)
                return true;
        }
        return false;
    }

    TempFolder dir;
    sim::VirtualController sim;
};

} // namespace velsa::testing
