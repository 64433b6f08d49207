/*
 * Drives a peer process through a line protocol: one command line out, one reply line back, parsed
 * into a map. Construction starts only the peer; the server exists once StartServer is called, so
 * a test chooses which side comes up first.
 */
#pragma once
// A bridge server in this process and the stand-in plug-in peer as a second
// process, both under a private name suffix.
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/shm_server.h"
#include "platform/platform_child_pipe.h"
#include "platform/platform_shm.h"
#include "tests/support/bridge_rig.h"

namespace plyra::test {

using Reply = std::map<std::string, std::string>;

class PeerRig {
public:
    // Set before the constructor body runs, so the peer's environment and StartServer share one
    // value.
    std::string suffix = UniqueBridgeSuffix();
    plyra::platform::LineChild peer;
    std::unique_ptr<ShmServer> server;

    PeerRig() { started_ = peer.Start({PLYRA_FAKE_PEER}, {{kPlyraBridgeSuffixVariable, suffix}}); }
    ~PeerRig() {
        // The server goes while the peer has yet to be told to quit; the shared names are unlinked
        // last.
        server.reset();
        peer.WriteLine("quit");
        peer.Finish(5000);
        namespace pf = plyra::platform;
        pf::UnlinkSharedMemory(pf::PerUserIpcName(kPlyraMappingBaseName, suffix));
        pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraMeshReadyBaseName, suffix));
        pf::UnlinkSemaphore(pf::PerUserIpcName(kPlyraUvReadyBaseName, suffix));
    }
    bool started() const { return started_; }

    // Sends one command; the reply's key=value pairs, with "status" ok/error.
    Reply Cmd(const std::string& line) {
        Reply r;
        std::string text;
        if (!peer.WriteLine(line) || !peer.ReadLine(&text, 20000)) {
            // A third status besides ok and error: the write failed or no reply line was read.
            r["status"] = "dead";
            return r;
        }
        std::istringstream in(text);
        std::string tok;
        in >> tok;
        r["status"] = tok;
        if (tok == "error") {
            std::string rest;
            std::getline(in, rest);
            r["error"] = rest;
            return r;
        }
        // Splits at the first '=', so "ok a=1 b=x=y" gives a "1" and b "x=y"; tokens without '='
        // are dropped.
        while (in >> tok) {
            const size_t eq = tok.find('=');
            if (eq != std::string::npos) r[tok.substr(0, eq)] = tok.substr(eq + 1);
        }
        return r;
    }
    // Sends a command that must succeed.
    Reply Ok(const std::string& line) {
        Reply r = Cmd(line);
        EXPECT_EQ(r["status"], "ok") << line << ": " << r["error"];
        return r;
    }
    // A missing field reads as an empty string, on which stoull throws.
    uint64_t Field(const std::string& name) { return std::stoull(Ok("header")[name]); }
    ShmServer& StartServer() {
        server = std::make_unique<ShmServer>(suffix);
        return *server;
    }

private:
    bool started_ = false;
};

}  // namespace plyra::test
