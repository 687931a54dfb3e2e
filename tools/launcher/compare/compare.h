// --compare's core, plain C++ without Win32: what differs between two
// runs' reports and manifests, as lines a person reads.
#pragma once

#include <string>
#include <vector>

namespace compare {

// One run's texts as it wrote them (UTF-8): "XEMB Versions", "XEMB Time
// Zones" and its manifest "XEMB Run".
struct Run {
    std::string versions, timeZones, manifest;
};

struct Differences {
    // In this order: each file whose version changed, each added, each
    // removed (by its path below the sync library's folder, in the order
    // of the paths' bytes); each time-zone setting that differs; Windows
    // and its bitness; the outcome.
    std::vector<std::string> lines;
    bool versionsDiffer = false;
};

Differences differences(const Run& first, const Run& second);

}  // namespace compare
