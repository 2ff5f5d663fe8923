/*
 * Keeps one process-wide table that redirects connection endpoints: CompatRouteConnect adds or
 * replaces an entry, CompatClearRoutes empties it, and apply_route rewrites a matching address and
 * port in place, each under routes_mutex.
 */
#include "ws2_32/routes.h"

#include <compat_seams.h>

#include <map>
#include <utility>

#include "core/mutex.h"

using compat::MutexLock;

namespace {

using Endpoint = std::pair<ULONG, u_short>;

compat::Mutex routes_mutex{"routes_mutex"};
std::map<Endpoint, Endpoint> &routes() REQUIRES(routes_mutex) {
    static auto *table = new std::map<Endpoint, Endpoint>();
    return *table;
}

}  // namespace

void CompatRouteConnect(ULONG addr, u_short port, ULONG to_addr, u_short to_port) {
    MutexLock lock(routes_mutex);
    routes()[Endpoint(addr, port)] = Endpoint(to_addr, to_port);
}

void CompatClearRoutes(void) {
    MutexLock lock(routes_mutex);
    routes().clear();
}

namespace compat {

// With no matching entry the endpoint stays unchanged and the result is true; an entry whose
// target port is 0 gives false and leaves both values untouched.
bool apply_route(ULONG &addr, u_short &port) {
    MutexLock lock(routes_mutex);
    auto it = routes().find(Endpoint(addr, port));
    if (it == routes().end()) return true;
    if (it->second.second == 0) return false;
    addr = it->second.first;
    port = it->second.second;
    return true;
}

}  // namespace compat
