#include "plugin/open_caches.h"

#ifdef _WIN32

namespace gcf {

// Windows refuses to open a mapped file for writing, so no open cache can be
// cut through a destination and there is nothing to keep.
bool AddOpenCache(const platform::FileIdentity& /*Identity*/) {
    return true;
}

void RemoveOpenCache(const platform::FileIdentity& /*Identity*/) noexcept {}

bool IsOpenCache(const char* /*Path*/) {
    return false;
}

} // namespace gcf

#else

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace gcf {

namespace {

// One element per open archive, so that a file open in two archives stays
// counted until both are closed. Hosts keep few archives open at once, so a
// plain list is as fast as anything here.
struct Registry {
    std::mutex Guard;
    std::vector<platform::FileIdentity> Open;
};

Registry& OpenCaches() {
    static Registry Caches;
    return Caches;
}

} // namespace

bool AddOpenCache(const platform::FileIdentity& Identity) {
    if (!Identity.Known) {
        return true;
    }
    Registry& Caches = OpenCaches();
    const std::lock_guard<std::mutex> Lock(Caches.Guard);
    try {
        Caches.Open.push_back(Identity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RemoveOpenCache(const platform::FileIdentity& Identity) noexcept {
    if (!Identity.Known) {
        return;
    }
    Registry& Caches = OpenCaches();
    // Called as an archive is destroyed, where nothing may throw: a lock
    // that cannot be taken leaves the entry, which refuses one destination
    // too many rather than ending the host.
    try {
        const std::lock_guard<std::mutex> Lock(Caches.Guard);
        const auto Found = std::find(Caches.Open.begin(), Caches.Open.end(), Identity);
        if (Found != Caches.Open.end()) {
            Caches.Open.erase(Found);
        }
        // With no archive open the plugin holds no memory of its own.
        if (Caches.Open.empty()) {
            std::vector<platform::FileIdentity>().swap(Caches.Open);
        }
    } catch (...) {
    }
}

bool IsOpenCache(const char* Path) {
    platform::FileIdentity Identity;
    if (!platform::IdentifyFile(Path, Identity)) {
        return false;
    }
    Registry& Caches = OpenCaches();
    const std::lock_guard<std::mutex> Lock(Caches.Guard);
    return std::find(Caches.Open.begin(), Caches.Open.end(), Identity) != Caches.Open.end();
}

} // namespace gcf

#endif
