#pragma once
// A private configuration folder and runtime folder (mode 0700) for one
// shell run, so that tests neither read the user's settings nor hand off to
// a running instance.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/diag/test_support.h"

namespace plyra_test {

struct ShellSandbox {
    TempDir tmp;
    ShellSandbox() {
        std::filesystem::create_directories(tmp / "run");
        std::filesystem::permissions(tmp / "run", std::filesystem::perms::owner_all);
    }
    std::string run() const { return tmp / "run"; }
    std::string config() const { return tmp / "cfg/Plyra"; }
    // The live bridge's names for this run, apart from the user's and from
    // other runs.
    std::string bridge_suffix() const { return ".sb" + std::filesystem::path(tmp.path()).filename().string(); }
    // The first-run dialog is a modal over the whole window: a settings file
    // that says the setup was done keeps it away, unless a test wrote its own.
    void SkipWelcome() const {
        const std::filesystem::path file = std::filesystem::path(config()) / "plyra_settings.ini";
        if (std::filesystem::exists(file)) return;
        std::filesystem::create_directories(config());
        std::ofstream(file) << "welcome_completed=1\n";
    }
    // For a child process: the folders, and no display.
    EnvChanges env() const {
        return {{"XDG_CONFIG_HOME", tmp / "cfg"}, {"HOME", tmp / "home"},     {"TMPDIR", tmp.path()},
                {"XDG_RUNTIME_DIR", run()},        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                {"PLYRA_BRIDGE_SUFFIX", bridge_suffix()}};
    }
    // For a run in this process (the display stays).
    void Enter() const {
        setenv("XDG_CONFIG_HOME", (tmp / "cfg").c_str(), 1);
        SkipWelcome();
        setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
        setenv("PLYRA_BRIDGE_SUFFIX", bridge_suffix().c_str(), 1);
        unsetenv("PLYRA_RENDERER_BACKEND");
    }
};

}  // namespace plyra_test
