"""Adapter enumeration inside a network namespace, checked against what `ip` reports.

The host namespace holds: cam0 (veth, up, MTU 9000, three IPv4 addresses, one of them under an alias
label, default route), noip0 (veth, up,
no IPv4), down0 (veth, down, with an address) and lo. Exactly cam0 and noip0 must be listed, and the
transport layer's interface list must hold one interface per listed adapter and family, family by family.
"""
import ipaddress
import json
import os
import pathlib
import subprocess
import sys

dump = sys.argv[1]
# Named by netns.sh after this process, which removes them when done (or, should it die, the next run).
NETNS_SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "netns" / "netns.sh"
tag = f"{os.getpid()}-{os.urandom(4).hex()}"
host = peer = None


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def setup():
    global host, peer
    result = subprocess.run([str(NETNS_SCRIPT), "bare", tag, "2"], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"FAIL: cannot create network namespaces (needs root and iproute2): {result.stderr.strip()}")
    host, peer = result.stdout.split()
    ip("-n", host, "link", "set", "lo", "up")
    ip("-n", host, "link", "add", "cam0", "type", "veth", "peer", "name", "p0", "netns", peer)
    ip("-n", host, "link", "set", "cam0", "mtu", "9000", "up")
    ip("-n", peer, "link", "set", "p0", "mtu", "9000", "up")
    ip("-n", host, "addr", "add", "198.18.10.2/24", "dev", "cam0")
    ip("-n", host, "addr", "add", "198.19.20.2/16", "dev", "cam0")
    # An old-style alias label: getifaddrs reports this address under the name "cam0:7".
    ip("-n", host, "addr", "add", "198.18.40.2/24", "dev", "cam0", "label", "cam0:7")
    ip("-n", peer, "addr", "add", "198.18.10.1/24", "dev", "p0")
    # Veth pairs stand in for the other adapters too: not every kernel has the dummy driver.
    ip("-n", host, "link", "add", "noip0", "type", "veth", "peer", "name", "p1", "netns", peer)
    ip("-n", host, "link", "set", "noip0", "up")
    ip("-n", peer, "link", "set", "p1", "up")
    ip("-n", host, "link", "add", "down0", "type", "veth", "peer", "name", "p2", "netns", peer)
    ip("-n", peer, "link", "set", "p2", "up")
    ip("-n", host, "addr", "add", "198.18.30.2/24", "dev", "down0")
    ip("-n", host, "route", "add", "default", "via", "198.18.10.1", "dev", "cam0")


def teardown():
    subprocess.run([str(NETNS_SCRIPT), "down", tag], capture_output=True)


def expected():
    links = json.loads(ip("-n", host, "-j", "addr").stdout)
    routes = json.loads(ip("-n", host, "-j", "route").stdout)
    result = []
    for link in links:
        if link["ifname"] not in ("cam0", "noip0"):
            continue
        addrs = []
        for a in link.get("addr_info", []):
            if a["family"] == "inet":
                net = ipaddress.ip_network(f"{a['local']}/{a['prefixlen']}", strict=False)
                addrs.append([a["local"], str(net.netmask)])
        gws = [r["gateway"] for r in routes if r.get("dev") == link["ifname"] and "gateway" in r]
        result.append({"name": link["ifname"], "mtu": link["mtu"], "up": True,
                       "mac": link["address"], "addresses": addrs, "gateways": gws})
    return result


def main():
    try:
        setup()
        got = json.loads(subprocess.run(["ip", "netns", "exec", host, dump], check=True,
                                        capture_output=True, text=True).stdout)
        want = expected()
        assert [a["name"] for a in got] == ["cam0", "noip0"], got
        assert got == want, f"\n got: {got}\nwant: {want}"
        assert got[0]["mtu"] == 9000 and len(got[0]["addresses"]) == 3 and got[0]["gateways"] == ["198.18.10.1"]
        assert got[1]["addresses"] == []

        interfaces = json.loads(subprocess.run(["ip", "netns", "exec", host, dump, "--interfaces"], check=True,
                                               capture_output=True, text=True).stdout)
        macs = [a["mac"] for a in want]
        expected_ids = [f"ZembrakGenTL_Interface{family}_{mac}" for family in ("TST", "TSZ") for mac in macs]
        assert interfaces == expected_ids, f"\n got: {interfaces}\nwant: {expected_ids}"
    finally:
        teardown()
    print("adapter enumeration and interface list match ip: 2 passed, 0 failed")


if __name__ == "__main__":
    main()
