// emw-depot: the release engineers' tool that turns build folders into signed release depots.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::function<void(emw::depot_tool::PublishStage)> on_stage;
#ifdef EMW_TEST_BUILD
    // Test builds can be made to die at a publish stage, to prove what an interrupted publish
    // leaves behind. Release builds have no such switch.
    if (const char* stage = std::getenv("EMW_DEPOT_TEST_KILL_AT")) {
        const int wanted = std::atoi(stage);
        on_stage = [wanted](emw::depot_tool::PublishStage reached) {
            if (static_cast<int>(reached) == wanted) std::raise(SIGKILL);
        };
    }
#endif
    return emw::depot_tool::run_cli(args, std::cout, std::cerr, on_stage);
}
