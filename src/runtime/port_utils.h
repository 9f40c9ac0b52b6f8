#pragma once

#include <string>

namespace norvane::runtime {

// The address to probe for a bind host: 127.0.0.1 when bound to every interface.
std::string probe_address(const std::string& host);

// One TCP connection attempt with a timeout: true when something accepted it.
bool accepts_connection(const std::string& address, int port, int timeout_ms);

// First port in [start_port, start_port + attempts) where nothing answers a TCP connection.
// Throws std::runtime_error "No free port in <start>..<start+attempts>" when all answer.
int find_available_port(const std::string& host = "127.0.0.1", int start_port = 5000,
                        int attempts = 50);

// Tries to connect until the deadline; true on the first success.
bool wait_for_server(const std::string& host = "127.0.0.1", int port = 5000,
                     double timeout_seconds = 15.0);

}  // namespace norvane::runtime
