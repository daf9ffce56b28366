// The network-alive tests and name resolution.
//
// InternetGetConnectedState: a network interface other than loopback is up and running.
// IsNetworkAlive (the network-sensing library): such an interface is up and holds an
// address. Tests can make both answer as they say (SetNetworkStateOverride), so code that
// must stay silent offline can be tested on any machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct InterfaceState {
    std::string name;
    bool up = false;        // IFF_UP
    bool running = false;   // IFF_RUNNING
    bool loopback = false;  // IFF_LOOPBACK
    bool hasAddress = false;  // an IPv4 or IPv6 address is assigned
};

// The machine's interfaces (getifaddrs), one entry per interface.
std::vector<InterfaceState> ListInterfaces();

// The decisions over a given list (what the two tests below apply to ListInterfaces()).
bool ConnectedFrom(const std::vector<InterfaceState>& interfaces);
bool AliveFrom(const std::vector<InterfaceState>& interfaces);

bool InternetGetConnectedState();
bool IsNetworkAlive();

// Process-wide: with a value, both tests answer it; nullopt returns to the real tests.
void SetNetworkStateOverride(std::optional<bool> online);

// getaddrinfo: the addresses of a host in the order the resolver gives them, as text
// (dotted IPv4, IPv6 without brackets). ipv4Only restricts to IPv4. Empty on failure.
std::vector<std::string> ResolveHost(std::string_view host, bool ipv4Only = false);
// The first IPv4 address of the host in dotted form, or empty.
std::string ResolveHostIPv4(std::string_view host);

// True for "localhost", 127.0.0.0/8 and ::1 (also in brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace win
