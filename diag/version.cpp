/*
 * Assembles the version texts at compile time from string literals and returns them through plain
 * getters. The getters hand out pointers to constant arrays that live as long as the program, so
 * callers never free them.
 */
#include "diag/version.h"

#include "build_info.h"

namespace plyra {

namespace {

// Macros rather than constants, because only literals can be joined by writing them side by side.
#define PLYRA_VERSION_SHORT_TEXT "0.9.0-beta"
#define PLYRA_BUILD_NUMBER_TEXT "2"

// These numbers aren't derived from the texts above; a version change must update both.
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 9;
constexpr int kVersionPatch = 0;
constexpr int kBuildNumber = 2;

// Literals only, so that even a fatal-error handler may use them.
constexpr const char kVersionShort[] = PLYRA_VERSION_SHORT_TEXT;
constexpr const char kVersionFull[] =
    PLYRA_VERSION_SHORT_TEXT " (build " PLYRA_BUILD_NUMBER_TEXT ", " PLYRA_BUILD_GIT_HASH ")";
constexpr const char kVersionTag[] = PLYRA_VERSION_SHORT_TEXT "-b" PLYRA_BUILD_NUMBER_TEXT;
constexpr const char kGitHash[] = PLYRA_BUILD_GIT_HASH;
constexpr const char kGitBranch[] = PLYRA_BUILD_GIT_BRANCH;
constexpr const char kBuildTime[] = PLYRA_BUILD_TIME;

// n excludes the terminator, and the n >= 6 test comes first so that short texts are never indexed
// below zero. For "abc1234-dirty", n is 13 and the match starts at index 7.
constexpr bool EndsWithDirty(const char* s, unsigned n) {
    return n >= 6 && s[n - 6] == '-' && s[n - 5] == 'd' && s[n - 4] == 'i' && s[n - 3] == 'r' && s[n - 2] == 't' &&
           s[n - 1] == 'y';
}

}  // namespace

const char* GetVersionShort() { return kVersionShort; }
const char* GetVersionFull() { return kVersionFull; }
const char* GetVersionTag() { return kVersionTag; }
int GetVersionMajor() { return kVersionMajor; }
int GetVersionMinor() { return kVersionMinor; }
int GetVersionPatch() { return kVersionPatch; }
int GetBuildNumber() { return kBuildNumber; }
const char* GetBuildTimestamp() { return kBuildTime; }
const char* GetGitHash() { return kGitHash; }
const char* GetGitBranch() { return kGitBranch; }
bool IsDirtyBuild() { return EndsWithDirty(kGitHash, sizeof(kGitHash) - 1); }

}  // namespace plyra
