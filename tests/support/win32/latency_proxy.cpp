// The Windows test build has no latency proxy (see support/latency_proxy.h): tests that need one
// skip on latency_proxy_available().
#include "support/latency_proxy.h"

#include <stdexcept>

namespace emw::test {

struct LatencyProxy::Pace {};
struct LatencyProxy::Link {};

bool latency_proxy_available() { return false; }

LatencyProxy::LatencyProxy(int target_port, Settings settings)
    : settings_(settings), target_port_(target_port) {
    throw std::runtime_error("the latency proxy is not built for Windows");
}

LatencyProxy::LatencyProxy(int target_port) : LatencyProxy(target_port, Settings{}) {}

LatencyProxy::~LatencyProxy() = default;

std::string LatencyProxy::url(const std::string&) const { return {}; }
void LatencyProxy::retarget(int) {}
void LatencyProxy::close_all() {}

}  // namespace emw::test
