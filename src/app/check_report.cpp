// --check: asks the depot whether an update is available and prints the answer as one JSON
// object on standard output. Changes nothing on disk and takes no lock.
#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "app/engine_options.h"
#include "app/exit_codes.h"
#include "app/run_modes.h"
#include "depot/build_info.h"
#include "depot/file_util.h"

namespace emw::app {

namespace {

// The engine's time-outs for a check: a script waiting for the answer should not wait long.
constexpr std::uint32_t kConnectTimeoutMs = 8000;
constexpr std::uint32_t kTransferTimeoutMs = 15000;

nlohmann::json package_report(const PackagePlan& plan) {
    nlohmann::json package = nlohmann::json::object();
    package["installed"] =
        plan.installed ? nlohmann::json(plan.installed->version) : nlohmann::json(nullptr);
    package["available"] = plan.manifest.version;
    package["build"] = plan.manifest.build;
    package["changed"] = has_changes(plan);
    package["critical"] = plan.critical;
    package["files"] = plan.to_write.size();
    package["removed"] = plan.to_remove.size();
    return package;
}

// The members a successful check adds to the report.
nlohmann::json plan_report(const Plan& plan) {
    nlohmann::json members = nlohmann::json::object();
    members["sequence"] = plan.index.sequence;
    members["updateAvailable"] = plan.update_available();
    members["critical"] = plan.critical_update();
    members["downloadBytes"] = plan.download_bytes;
    members["requiredBytes"] = plan.required_bytes;
    nlohmann::json packages = nlohmann::json::object();
    for (const PackagePlan& package : plan.package_plans) {
        packages[package.name] = package_report(package);
    }
    members["packages"] = std::move(packages);
    members["unavailable"] = plan.unavailable;
    if (!plan.index.notesUrl.empty()) {
        members["notes"] = {{"title", plan.index.notesTitle}, {"url", plan.index.notesUrl}};
    }
    members["error"] = nullptr;
    return members;
}

}  // namespace

int run_check(Context& context) {
    nlohmann::json report = nlohmann::json::object();
    report["updater"] = std::string(kProgramVersion);
    report["root"] = path_to_utf8(context.root);
    report["installed"] = context.installed;
    report["channel"] = context.channel;
    report["platform"] = std::string(platform_id());

    int result = kExitError;
    try {
        if (!context.state_error.empty()) throw Error(context.state_error);
        EngineOptions options = engine_options_for(context);
        options.connect_timeout_ms = kConnectTimeoutMs;
        options.transfer_timeout_ms = kTransferTimeoutMs;
        Engine engine(std::move(options));
        const Plan plan = engine.check(context.installed ? &context.state : nullptr);
        report.update(plan_report(plan));
        result = plan.update_available() ? kExitUpdateAvailable : kExitOk;
    } catch (const std::exception& e) {
        report["error"] = e.what();
        result = kExitError;
    }

    // Text that is not UTF-8 (a path of another encoding, a server's bytes inside a message) is
    // shown with replacement characters rather than aborting the report.
    const std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return result;
}

}  // namespace emw::app
