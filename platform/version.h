#pragma once
// Version of the programs, four numbers; the fourth is the build number (set by the build).

namespace platform {
constexpr int VersionMajor = OSTREL_VERSION_MAJOR;
constexpr int VersionMinor = OSTREL_VERSION_MINOR;
constexpr int VersionRelease = OSTREL_VERSION_RELEASE;
constexpr int VersionBuild = OSTREL_VERSION_BUILD;
} // namespace platform
