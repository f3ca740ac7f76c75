// The --depot value parser on hostile text: it fails only with Error, a web depot's base always
// ends in '/', and depot-relative URLs stay under the base.
#include <cstdint>
#include <string>

#include "depot/depot_location.h"
#include "depot/error.h"
#include "fuzz_check.h"

using emw::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emw::DepotLocation depot;
    try {
        depot = emw::parse_depot_location(emw::fuzz::as_text(data, size));
    } catch (const emw::Error&) {
        return 0;
    }
    if (!depot.local) {
        require(!depot.base.empty() && depot.base.back() == '/', "a web base ends in /");
        require(emw::depot_url(depot, "channels/stable.json").rfind(depot.base, 0) == 0,
                "URLs stay under the base");
    }
    return 0;
}
