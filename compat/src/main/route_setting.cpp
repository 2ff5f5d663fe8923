/*
 * Reads QV_ROUTES, a comma-separated list of "ip:port=ip:port" routes, and hands each one to
 * CompatRouteConnect with both ports in network byte order.
 */
#include "main/route_setting.h"

#include <compat_seams.h>

#include "protocol/dotted_quad.h"

namespace compat {
namespace displays {

bool apply_route_setting(const char *setting, std::string *error) {
    const std::string text = setting ? setting : "";
    size_t start = 0;
    // An unset or empty setting adds no routes. A trailing comma ends the loop, but an empty route
    // between two commas has no '=' and is refused.
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string route = text.substr(start, end - start);
        const size_t eq = route.find('=');
        uint32_t from, to;
        uint16_t from_port, to_port;
        if (eq == std::string::npos ||
            !automation::parse_ipv4_port(route.substr(0, eq), &from, &from_port) ||
            !automation::parse_ipv4_port(route.substr(eq + 1), &to, &to_port)) {
            *error = "QV_ROUTES: \"" + route + "\" is no route (ip:port=ip:port)";
            // Routes before the bad one have already been applied by this point.
            return false;
        }
        CompatRouteConnect(from, htons(from_port), to, htons(to_port));
        start = end + 1;
    }
    return true;
}

}  // namespace displays
}  // namespace compat
