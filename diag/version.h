#pragma once
// Build identification. Every text is statically stored; nothing allocates.

namespace plyra {

const char* GetVersionShort();    // "0.9.0-beta"
const char* GetVersionFull();     // "0.9.0-beta (build 2, <revision>)"
const char* GetVersionTag();      // "0.9.0-beta-b2"
int GetVersionMajor();
int GetVersionMinor();
int GetVersionPatch();
int GetBuildNumber();
const char* GetBuildTimestamp();  // "YYYY-MM-DD HH:MM:SS"
const char* GetGitHash();         // short revision, "-dirty" appended for a modified tree
const char* GetGitBranch();
bool IsDirtyBuild();

}  // namespace plyra
