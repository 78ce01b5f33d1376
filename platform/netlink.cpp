/*
 * Each public function opens its own rtnetlink socket, asks the kernel for one link, a cache of
 * links or addresses, or a change, and turns the libnl objects into the plain Link and IpPrefix
 * values of the header. Every libnl handle is held by a unique_ptr whose deleter frees it or drops
 * a reference, so each early return releases what was taken. libnl error codes become text through
 * nlError, while not-found and already-exists get results of their own. ParseCidr, NetworkOf,
 * AddrText and DottedMask work on IpPrefix bytes alone and use no socket.
 */
#include "platform/netlink.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// libnl handles owned the C++ way.
struct SockFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
// rtnl and nl objects are reference counted: these deleters drop this holder's reference instead
// of freeing outright.
struct LinkPut {
    void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct AddrPut {
    void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};
struct NlAddrPut {
    void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;
using LinkObj = std::unique_ptr<rtnl_link, LinkPut>;
using AddrObj = std::unique_ptr<rtnl_addr, AddrPut>;
using NlAddr = std::unique_ptr<nl_addr, NlAddrPut>;

// `err` is libnl's negative return code; the message becomes "what: libnl text".
baseapp::Error nlError(const std::string& what, int err) {
    return baseapp::Error(what + ": " + nl_geterror(err));
}

// A socket per call: the calls are rare, and threads then share nothing.
baseapp::Result<Sock> connect() {
    Sock sk(nl_socket_alloc());
    if (!sk) return baseapp::Fail("rtnetlink: out of memory");
    int err = nl_connect(sk.get(), NETLINK_ROUTE);
    if (err < 0) return std::unexpected(nlError("rtnetlink", err));
    return sk;
}

// Copies the fields into a value that outlives the libnl object and its cache; a link without a
// name gets an empty one.
Link linkOf(rtnl_link* l) {
    Link out;
    out.index = rtnl_link_get_ifindex(l);
    const char* name = rtnl_link_get_name(l);
    out.name = name ? name : "";
    out.flags = rtnl_link_get_flags(l);
    return out;
}

// Any family but AF_INET counts as 16 bytes, which the 16-byte IpPrefix.addr always covers;
// addrBits gives 32 or 128.
size_t addrBytes(int family) { return family == AF_INET ? 4 : 16; }
int addrBits(int family) { return static_cast<int>(addrBytes(family) * 8); }

// Null when libnl cannot allocate, and every caller checks for that.
NlAddr toNlAddr(const IpPrefix& p) {
    NlAddr a(nl_addr_build(p.family, p.addr.data(), addrBytes(p.family)));
    if (a) nl_addr_set_prefixlen(a.get(), p.prefixLen);
    return a;
}

}  // namespace

baseapp::Result<Link> LinkByName(const std::string& name) {
    auto sk = connect();
    if (!sk) return std::unexpected(sk.error());
    rtnl_link* raw = nullptr;
    // Lookup by name: index 0 lets the kernel find the link from the name alone.
    int err = rtnl_link_get_kernel(sk->get(), 0, name.c_str(), &raw);
    // Owned before any return, so whatever was filled in is released on every path.
    LinkObj link(raw);
    // Both codes mean the name is unknown and get one plain message instead of libnl's text.
    if (err == -NLE_OBJ_NOTFOUND || err == -NLE_NODEV) {
        return baseapp::Fail("link " + name + ": no such network interface");
    }
    if (err < 0) return std::unexpected(nlError("link " + name, err));
    return linkOf(link.get());
}

baseapp::Result<std::vector<Link>> ListLinks() {
    auto sk = connect();
    if (!sk) return std::unexpected(sk.error());
    nl_cache* raw = nullptr;
    int err = rtnl_link_alloc_cache(sk->get(), AF_UNSPEC, &raw);
    Cache cache(raw);
    if (err < 0) return std::unexpected(nlError("list links", err));
    std::vector<Link> out;
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        out.push_back(linkOf(reinterpret_cast<rtnl_link*>(o)));
    }
    return out;
}

baseapp::Status SetLinkUp(const Link& link) {
    auto sk = connect();
    if (!sk) return std::unexpected(sk.error());
    rtnl_link* raw = nullptr;
    // Fetched by index; this object is the base that rtnl_link_change compares the change against.
    int err = rtnl_link_get_kernel(sk->get(), link.index, nullptr, &raw);
    LinkObj orig(raw);
    if (err < 0) return std::unexpected(nlError("link " + link.name, err));
    // The change carries only IFF_UP, so other settings of the link stay as they are.
    LinkObj change(rtnl_link_alloc());
    if (!change) return baseapp::Fail("rtnetlink: out of memory");
    rtnl_link_set_flags(change.get(), IFF_UP);
    err = rtnl_link_change(sk->get(), orig.get(), change.get(), 0);
    if (err < 0) return std::unexpected(nlError("set link " + link.name + " up", err));
    return {};
}

baseapp::Result<std::vector<IpPrefix>> ListAddrs(const Link& link) {
    auto sk = connect();
    if (!sk) return std::unexpected(sk.error());
    nl_cache* raw = nullptr;
    // The cache holds the addresses of every link, so the loop keeps only those with this link's
    // index.
    int err = rtnl_addr_alloc_cache(sk->get(), &raw);
    Cache cache(raw);
    if (err < 0) return std::unexpected(nlError("list addresses of " + link.name, err));
    std::vector<IpPrefix> out;
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        auto* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_ifindex(a) != link.index) continue;
        nl_addr* local = rtnl_addr_get_local(a);
        if (!local) continue;
        IpPrefix p;
        p.family = nl_addr_get_family(local);
        if (p.family != AF_INET && p.family != AF_INET6) continue;
        // min keeps the copy inside the 16-byte array even if libnl reports a longer address.
        size_t len = std::min<size_t>(nl_addr_get_len(local), p.addr.size());
        std::memcpy(p.addr.data(), nl_addr_get_binary_addr(local), len);
        p.prefixLen = rtnl_addr_get_prefixlen(a);
        out.push_back(p);
    }
    return out;
}

baseapp::Result<AddrAdded> AddAddr(const Link& link, const IpPrefix& prefix) {
    auto sk = connect();
    if (!sk) return std::unexpected(sk.error());
    AddrObj addr(rtnl_addr_alloc());
    NlAddr local = toNlAddr(prefix);
    // Either allocation failing is reported as out of memory; the unique_ptrs free whichever one
    // succeeded.
    if (!addr || !local) return baseapp::Fail("rtnetlink: out of memory");
    rtnl_addr_set_ifindex(addr.get(), link.index);
    int err = rtnl_addr_set_local(addr.get(), local.get());
    if (err < 0) return std::unexpected(nlError("address " + AddrText(prefix), err));
    // Hosts on the link reach each other by broadcast too (ARP aside): give IPv4
    // networks their broadcast address, as `ip addr add ... brd +` would.
    if (prefix.family == AF_INET && prefix.prefixLen < 31) {
        IpPrefix brd = NetworkOf(prefix);
        for (int bit = prefix.prefixLen; bit < 32; ++bit)
            brd.addr[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        NlAddr b = toNlAddr(brd);
        // If building the broadcast address fails, the address is still added without one.
        if (b) rtnl_addr_set_broadcast(addr.get(), b.get());
    }
    // NLM_F_EXCL makes the kernel refuse an existing address with -NLE_EXIST, reported as
    // AlreadyPresent.
    err = rtnl_addr_add(sk->get(), addr.get(), NLM_F_EXCL);
    if (err == -NLE_EXIST) return AddrAdded::AlreadyPresent;
    if (err < 0) return std::unexpected(nlError("add address " + AddrText(prefix) + " to " + link.name, err));
    return AddrAdded::Added;
}

baseapp::Result<IpPrefix> ParseCidr(const std::string& text) {
    auto invalid = [&] { return baseapp::Fail("invalid CIDR address: " + text); };
    size_t slash = text.find('/');
    if (slash == std::string::npos) return invalid();
    const std::string addr = text.substr(0, slash), bits = text.substr(slash + 1);
    IpPrefix p;
    // A colon chooses IPv6; inet_pton then writes 4 or 16 bytes and rejects text of the other
    // family.
    p.family = addr.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (inet_pton(p.family, addr.c_str(), p.addr.data()) != 1) return invalid();
    if (bits.empty() || bits.size() > 3) return invalid();
    int n = 0;
    for (char c : bits) {
        if (c < '0' || c > '9') return invalid();
        n = n * 10 + (c - '0');
    }
    if (n > addrBits(p.family)) return invalid();
    p.prefixLen = n;
    return p;
}

IpPrefix NetworkOf(const IpPrefix& prefix) {
    IpPrefix net = prefix;
    for (int bit = std::max(prefix.prefixLen, 0); bit < 128; ++bit) {
        net.addr[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    }
    return net;
}

std::string AddrText(const IpPrefix& prefix) {
    char buf[INET6_ADDRSTRLEN] = "";
    // An empty string is returned when inet_ntop rejects the family.
    if (!inet_ntop(prefix.family, prefix.addr.data(), buf, sizeof buf)) return "";
    return buf;
}

std::string DottedMask(int prefixLen) {
    prefixLen = std::clamp(prefixLen, 0, 32);
    // Length 0 is special-cased because shifting a 32-bit value by 32 is undefined. Example: 20
    // gives 0xfffff000, which is 255.255.240.0.
    uint32_t mask = prefixLen == 0 ? 0 : ~uint32_t{0} << (32 - prefixLen);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xff) + "." +
           std::to_string((mask >> 8) & 0xff) + "." + std::to_string(mask & 0xff);
}

}  // namespace platform
