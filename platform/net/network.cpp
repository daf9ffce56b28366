/*
 * Answers the two is-the-network-up questions and resolves host names on top of getifaddrs,
 * getaddrinfo and inet_pton/ntop. ListInterfaces gathers per-interface flags, and ConnectedFrom
 * and AliveFrom judge such a list. The two public tests apply these to a fresh list on each call,
 * unless the process-wide override stored by SetNetworkStateOverride answers for them.
 */
#include "platform/net/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <map>

namespace win {
namespace {
// -1: the real tests; 0: offline; 1: online.
std::atomic<int> g_override{-1};
}  // namespace

std::vector<InterfaceState> ListInterfaces() {
    std::vector<InterfaceState> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    std::map<std::string, InterfaceState> byName;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        // getifaddrs yields one entry per address of an interface, so entries are merged by name
        // and each flag is ORed: an interface counts as up, running or loopback when any of its
        // entries says so.
        InterfaceState& s = byName[a->ifa_name];
        s.name = a->ifa_name;
        s.up = s.up || (a->ifa_flags & IFF_UP) != 0;
        s.running = s.running || (a->ifa_flags & IFF_RUNNING) != 0;
        s.loopback = s.loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
        if (a->ifa_addr != nullptr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            s.hasAddress = true;
    }
    freeifaddrs(list);
    // The map leaves the result sorted by interface name.
    for (auto& [name, s] : byName) out.push_back(std::move(s));
    return out;
}

bool ConnectedFrom(const std::vector<InterfaceState>& interfaces) {
    for (const auto& i : interfaces) {
        if (!i.loopback && i.up && i.running) return true;
    }
    return false;
}

bool AliveFrom(const std::vector<InterfaceState>& interfaces) {
    for (const auto& i : interfaces) {
        if (!i.loopback && i.up && i.hasAddress) return true;
    }
    return false;
}

bool InternetGetConnectedState() {
    const int o = g_override.load();
    // A stored override of 0 or 1 answers directly; -1 falls through to the live interface list.
    if (o >= 0) return o == 1;
    return ConnectedFrom(ListInterfaces());
}

bool IsNetworkAlive() {
    const int o = g_override.load();
    if (o >= 0) return o == 1;
    return AliveFrom(ListInterfaces());
}

void SetNetworkStateOverride(std::optional<bool> online) {
    g_override.store(online ? (*online ? 1 : 0) : -1);
}

std::vector<std::string> ResolveHost(std::string_view host, bool ipv4Only) {
    std::vector<std::string> out;
    // An empty host resolves to nothing, without asking getaddrinfo.
    if (host.empty()) return out;
    addrinfo hints{};
    hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string name(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr = nullptr;
        if (a->ai_family == AF_INET) {
            addr = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6) {
            addr = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        } else {
            continue;
        }
        if (inet_ntop(a->ai_family, addr, text, sizeof text) == nullptr) continue;
        std::string s(text);
        // getaddrinfo can list the same address more than once. Repeats are dropped while the
        // resolver's order is kept, which ResolveHostIPv4 relies on when it takes the first.
        bool seen = false;
        for (const auto& o : out) seen = seen || o == s;
        if (!seen) out.push_back(std::move(s));
    }
    freeaddrinfo(res);
    return out;
}

std::string ResolveHostIPv4(std::string_view host) {
    auto all = ResolveHost(host, true);
    return all.empty() ? std::string() : all.front();
}

bool IsLoopbackHost(std::string_view host) {
    // "[::1]" becomes "::1". The name check below is case-blind, so "LocalHost" matches too.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string h(host);
    for (auto& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (h == "localhost" || h == "localhost.") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace win
