// The system side of NginxServer: starting and stopping the nginx program and naming things as
// it sees them. posix/ and win32/ implement it (under wine, nginx is the Linux host's program).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/nginx_server.h"

namespace emw::test {

// NginxProcess and its deleter (which stops a running nginx first) are declared there.
using NginxProcessPtr = std::unique_ptr<NginxProcess, NginxProcessDeleter>;

// Starts /usr/sbin/nginx with args, its output going to log. Throws std::runtime_error.
NginxProcessPtr start_nginx(const std::vector<std::string>& args, const std::filesystem::path& log);
// True once it has ended.
bool nginx_exited(NginxProcess& process);
// Stops it (SIGTERM, SIGKILL after 5 s) and waits for it; nothing when already stopped.
void stop_nginx(NginxProcessPtr& process);

// A path as nginx sees it.
std::string nginx_path(const std::filesystem::path& path);
// nginx runs as root: it must then be told to stay root to read the test's private folders.
bool nginx_runs_as_root();
// The host name that https addresses use: one the server certificate names and the client
// checks (wine checks host names only, never IP addresses).
std::string https_host();
// Whether ::1 exists, so that a client resolving "localhost" to it finds nginx there too.
bool ipv6_loopback_available();

}  // namespace emw::test
