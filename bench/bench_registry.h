#pragma once
// Subcommand registry of plyra_bench. Each bench_<name>.cpp registers one
// subcommand with PLYRA_BENCH_COMMAND; the command prints one figure per line
// as key=value through BenchOut, and the driver prints the closing "ok".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plyra::bench {

class BenchArgs {
public:
    BenchArgs() = default;
    // Parses "--key value" and "--flag" tokens. Returns false with a message
    // for a token that is not an option.
    bool Parse(int argc, char** argv, std::string* error);

    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    std::optional<std::string> Get(const std::string& key) const;
    // Integer option with a default; sets *ok false when present but unreadable.
    int64_t GetInt(const std::string& key, int64_t def, bool* ok) const;
    double GetDouble(const std::string& key, double def, bool* ok) const;
    std::string GetString(const std::string& key, const std::string& def) const;

private:
    std::map<std::string, std::string> values_;
};

// One figure a line: "key=value".
void Out(const std::string& key, const std::string& value);
void Out(const std::string& key, int64_t value);
void Out(const std::string& key, uint64_t value);
void Out(const std::string& key, int value);
void Out(const std::string& key, unsigned value);
void Out(const std::string& key, double value);  // printed with 3 decimals
// Error line on standard error ("error: ..."); return its result from the command.
int Fail(const std::string& message);

// Wall-clock milliseconds since an arbitrary origin.
double NowMs();

// Sets the OpenMP thread count from --threads when given (0 = leave as is).
bool ApplyThreadsOption(const BenchArgs& args);

// Reads --size WxH into *width and *height (each 1 to 8192) when given and
// leaves them when not; false when it is given but not of that form.
bool ApplySizeOption(const BenchArgs& args, int* width, int* height);

// Peak resident set size of the process in MiB (from the kernel's status file).
double PeakRssMb();

using BenchFn = int (*)(const BenchArgs&);
struct BenchCommand {
    const char* name;
    const char* usage;
    BenchFn run;
};

bool RegisterCommand(const BenchCommand& cmd);
const std::vector<BenchCommand>& Commands();

}  // namespace plyra::bench

#define PLYRA_BENCH_CONCAT2(a, b) a##b
#define PLYRA_BENCH_CONCAT(a, b) PLYRA_BENCH_CONCAT2(a, b)
#define PLYRA_BENCH_COMMAND(NAME, USAGE, FN)                                    \
    static const bool PLYRA_BENCH_CONCAT(s_benchRegistered_, __LINE__) =        \
        ::plyra::bench::RegisterCommand(::plyra::bench::BenchCommand{NAME, USAGE, FN})
