#!/bin/bash
# Private test networks in Linux network namespaces.
#
# A network is one "bridge" namespace holding the bridge br0, and N host namespaces, each with one
# interface veth0 wired to a port of br0. Every device is created directly inside its namespace, so
# nothing is added to (and no packet can leave through) the machine's own adapters.
#
#   host i:     namespace zbk-<tag>-h<i>, veth0 = 198.18.0.<i+1>/24, broadcast 198.18.0.255
#   bridge:     namespace zbk-<tag>-br, br0 with ports p0..p<N-1>
#   blackhole:  198.18.0.254 resolves on every host to a MAC that no one owns, so packets to it vanish
#               (a TCP connect to it neither completes nor is refused)
#
# <tag> starts with the PID of the process that owns the network ("<pid>-<suffix>"). Networks whose
# owner is gone are removed by "gc", which "up" runs first, so a crashed test leaves nothing for long.
#
# Commands:
#   netns.sh up <tag> <hosts>        create; prints one line per host: "<namespace> veth0 <address>"
#   netns.sh bare <tag> <hosts>      create only the host namespaces, each with nothing but a loopback that
#                                    is down, for tests that wire their own links; prints one name a line
#   netns.sh down <tag>              remove every namespace of <tag> (no error if already gone)
#   netns.sh with <hosts> -- cmd...  create a network with a fresh tag, run cmd (in the current namespace)
#                                    with ZBK_NETNS_TAG, ZBK_NETNS_HOSTS, ZBK_NETNS_<i> (namespace name)
#                                    and ZBK_NETNS_ADDR_<i> exported, and remove the network however cmd
#                                    ends; the exit status is cmd's
#   netns.sh mtu <tag> <bytes>       set the MTU of every link of <tag> (host interfaces, bridge ports, br0)
#   netns.sh nic <tag> <host>        make host <host>'s veth0 receive like a real adapter: GRO on, NAPI in
#                                    a thread of its own (which batches like interrupt coalescing; real-time
#                                    priority, like an interrupt) and the bridge port facing it without
#                                    segmentation offload, so that runs of a sender's datagrams reach a
#                                    coalescing UDP socket as one (needs ethtool)
#   netns.sh drops <tag>             print the packets every link of <tag> has dropped so far (received and
#                                    sent, over all interfaces of all its namespaces), one number
#   netns.sh exec <namespace> cmd... run cmd inside a namespace
#   netns.sh gc                      remove networks whose owning process no longer exists
#   netns.sh selftest                build a 2-host network, check traffic flows, check clean-up
set -Eeuo pipefail

readonly PREFIX=zbk
readonly SUBNET=198.18.0
readonly BLACKHOLE=$SUBNET.254

die() {
    echo "netns.sh: $*" >&2
    exit 1
}

need_ip() {
    command -v ip >/dev/null || die "the 'ip' tool (iproute2) is missing"
}

valid_tag() {
    [[ $1 =~ ^[0-9]+-[A-Za-z0-9]+$ ]] || die "bad tag '$1' (expected <pid>-<suffix>)"
}

namespaces_of() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${PREFIX}-$1-(br|h[0-9]+)\$" || true
}

down() {
    local tag=$1 ns
    valid_tag "$tag"
    for ns in $(namespaces_of "$tag"); do
        ip netns delete "$ns" 2>/dev/null || true
    done
}

gc() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${PREFIX}-[0-9]+-[A-Za-z0-9]+-(br|h[0-9]+)\$" || true); do
        pid=${ns#"${PREFIX}-"}
        pid=${pid%%-*}
        if ! kill -0 "$pid" 2>/dev/null; then
            ip netns delete "$ns" 2>/dev/null || true
        fi
    done
}

up() {
    local tag=$1 hosts=$2 i br host
    valid_tag "$tag"
    if ! [[ $hosts =~ ^[0-9]+$ ]] || ((hosts < 1 || hosts > 200)); then
        die "host count must be 1..200"
    fi
    need_ip
    gc
    [[ -z $(namespaces_of "$tag") ]] || die "a network tagged $tag exists already"
    br=$PREFIX-$tag-br
    # Remove whatever was made so far if any step fails (the trap runs outside this function's scope).
    UP_TAG=$tag
    trap 'down "$UP_TAG"' ERR
    ip netns add "$br" ||
        die "cannot create network namespaces (needs root, or CAP_SYS_ADMIN and CAP_NET_ADMIN)"
    ip netns exec "$br" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$br" link set lo up
    ip -n "$br" link add br0 type bridge
    ip -n "$br" link set br0 up
    for ((i = 0; i < hosts; i++)); do
        host=$PREFIX-$tag-h$i
        ip netns add "$host"
        # Without IPv6 the links carry only what the tests send (no router or neighbour solicitations).
        ip netns exec "$host" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
        ip link add veth0 netns "$host" type veth peer name "p$i" netns "$br"
        ip -n "$br" link set "p$i" master br0
        ip -n "$br" link set "p$i" up
        ip -n "$host" link set lo up
        ip -n "$host" addr add "$SUBNET.$((i + 1))/24" broadcast "$SUBNET.255" dev veth0
        ip -n "$host" link set veth0 up
        ip -n "$host" neigh replace "$BLACKHOLE" lladdr 02:00:5e:00:fe:fe dev veth0 nud permanent
    done
    trap - ERR
    for ((i = 0; i < hosts; i++)); do
        echo "$PREFIX-$tag-h$i veth0 $SUBNET.$((i + 1))"
    done
}

bare() {
    local tag=$1 hosts=$2 i
    valid_tag "$tag"
    if ! [[ $hosts =~ ^[0-9]+$ ]] || ((hosts < 1 || hosts > 200)); then
        die "host count must be 1..200"
    fi
    need_ip
    gc
    [[ -z $(namespaces_of "$tag") ]] || die "a network tagged $tag exists already"
    for ((i = 0; i < hosts; i++)); do
        if ! ip netns add "$PREFIX-$tag-h$i"; then
            down "$tag"
            die "cannot create network namespaces (needs root, or CAP_SYS_ADMIN and CAP_NET_ADMIN)"
        fi
    done
    for ((i = 0; i < hosts; i++)); do
        echo "$PREFIX-$tag-h$i"
    done
}

mtu() {
    local tag=$1 bytes=$2 ns dev
    valid_tag "$tag"
    [[ $bytes =~ ^[0-9]+$ ]] || die "bad MTU '$bytes'"
    [[ -n $(namespaces_of "$tag") ]] || die "no network tagged $tag"
    for ns in $(namespaces_of "$tag"); do
        if [[ $ns == *-br ]]; then
            for dev in $(ip -n "$ns" -o link show master br0 | awk -F': ' '{print $2}' | cut -d@ -f1); do
                ip -n "$ns" link set "$dev" mtu "$bytes"
            done
            ip -n "$ns" link set br0 mtu "$bytes"
        else
            ip -n "$ns" link set veth0 mtu "$bytes"
        fi
    done
}

nic() {
    local tag=$1 host=$2 ns br
    valid_tag "$tag"
    [[ $host =~ ^[0-9]+$ ]] || die "bad host '$host'"
    command -v ethtool >/dev/null || die "the 'ethtool' tool is missing"
    ns=$PREFIX-$tag-h$host
    br=$PREFIX-$tag-br
    ip netns list | awk '{print $1}' | grep -qx "$ns" || die "no host $host in network $tag"
    # Switched off and on again: a veth turns GRO on for real only through this toggle.
    ip netns exec "$ns" ethtool -K veth0 gro off >/dev/null
    ip netns exec "$ns" ethtool -K veth0 gro on >/dev/null
    napi_threads() { ps -eo pid=,comm= | awk '$2 ~ /^napi\/veth0-/ {print $1}' | sort; }
    local before pid
    before=$(napi_threads)
    ip netns exec "$ns" sh -c 'echo 1 > /sys/class/net/veth0/threaded'
    ip netns exec "$br" ethtool -K "p$host" tso off gso off >/dev/null
    # The new NAPI thread is the link's; it runs ahead of ordinary tasks, as an adapter's interrupt would.
    # Left to the ordinary scheduler, it waits behind the sending task while a frame's burst of packets
    # overflows the veth's ring of 256 (dropped on the bridge port).
    for pid in $(comm -13 <(echo "$before") <(napi_threads)); do
        chrt -f -p 1 "$pid" >/dev/null || die "cannot raise the NAPI thread $pid"
    done
}

drops() {
    local tag=$1 ns
    valid_tag "$tag"
    for ns in $(namespaces_of "$tag"); do
        # ip netns exec shows the namespace's own interfaces under /sys.
        ip netns exec "$ns" sh -c 'cat /sys/class/net/*/statistics/rx_dropped /sys/class/net/*/statistics/tx_dropped'
    done | awk '{ total += $1 } END { print total + 0 }'
}

with() {
    local hosts=$1 i status
    shift
    [[ ${1:-} == -- ]] && shift
    (($# > 0)) || die "with: no command given"
    WITH_TAG=$$-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
    WITH_CHILD=
    trap 'down "$WITH_TAG"' EXIT
    # Bash runs traps only between commands, so the command runs in the background and the script waits
    # for it: a signal then ends both promptly and the EXIT trap still removes the network.
    trap '[[ -n $WITH_CHILD ]] && kill -TERM "$WITH_CHILD" 2>/dev/null; exit 130' INT
    trap '[[ -n $WITH_CHILD ]] && kill -TERM "$WITH_CHILD" 2>/dev/null; exit 143' TERM
    up "$WITH_TAG" "$hosts" >/dev/null
    export ZBK_NETNS_TAG=$WITH_TAG ZBK_NETNS_HOSTS=$hosts
    for ((i = 0; i < hosts; i++)); do
        export "ZBK_NETNS_$i=$PREFIX-$WITH_TAG-h$i" "ZBK_NETNS_ADDR_$i=$SUBNET.$((i + 1))"
    done
    set +e
    "$@" <&0 &
    WITH_CHILD=$!
    wait "$WITH_CHILD"
    status=$?
    set -e
    return $status
}

selftest() {
    local script tag_file leftovers
    script=$(readlink -f "$0")
    tag_file=$(mktemp)
    # shellcheck disable=SC2016
    "$script" with 2 -- bash -c '
        set -eu
        echo "$ZBK_NETNS_TAG" > "$1"
        [[ $(ip netns exec "$ZBK_NETNS_0" ip -4 -o addr show dev veth0) == *"$ZBK_NETNS_ADDR_0/24 brd 198.18.0.255"* ]]
        [[ $("$2" drops "$ZBK_NETNS_TAG") =~ ^[0-9]+$ ]] || { echo "drops printed no count" >&2; exit 1; }
        # Count datagrams that reached host 1 for a port nobody listens on.
        no_ports() { ip netns exec "$ZBK_NETNS_1" awk "/^Udp:/ { if (++n == 2) print \$3 }" /proc/net/snmp; }
        before=$(no_ports)
        for _ in 1 2 3 4 5; do
            ip netns exec "$ZBK_NETNS_0" bash -c "echo hello > /dev/udp/$ZBK_NETNS_ADDR_1/9" || true
            sleep 0.2
            after=$(no_ports)
            ((after > before)) && exit 0
        done
        echo "no packet reached host 1" >&2
        exit 1
    ' _ "$tag_file" "$script" || die "selftest: the network did not carry traffic"
    leftovers=$(namespaces_of "$(cat "$tag_file")")
    [[ -z $leftovers ]] || die "selftest: namespaces left behind: $leftovers"
    # A failing command still gets its network removed, and its status is passed on.
    set +e
    # shellcheck disable=SC2016
    "$script" with 1 -- bash -c 'echo "$ZBK_NETNS_TAG" > "$1"; exit 7' _ "$tag_file"
    local status=$?
    set -e
    ((status == 7)) || die "selftest: exit status $status instead of 7"
    leftovers=$(namespaces_of "$(cat "$tag_file")")
    [[ -z $leftovers ]] || die "selftest: namespaces left behind after a failure: $leftovers"
    # A terminated run removes its network too.
    # shellcheck disable=SC2016
    "$script" with 1 -- bash -c 'echo "$ZBK_NETNS_TAG" > "$1"; exec sleep 60' _ "$tag_file" &
    local runner=$! waited=0
    until [[ -s $tag_file && -n $(namespaces_of "$(cat "$tag_file")") ]] || ((waited++ > 100)); do
        sleep 0.1
    done
    kill -TERM "$runner"
    wait "$runner" || true
    leftovers=$(namespaces_of "$(cat "$tag_file")")
    [[ -z $leftovers ]] || die "selftest: namespaces left behind after SIGTERM: $leftovers"
    # gc removes the network of an owner that is gone (as after a crash or SIGKILL). The owner lives while
    # the network is built, so a gc running in parallel leaves it alone until then.
    sleep 60 &
    local owner=$!
    "$script" up "$owner-gctest" 1 >/dev/null
    [[ -n $(namespaces_of "$owner-gctest") ]] || die "selftest: up did not create the network"
    kill "$owner"
    wait "$owner" 2>/dev/null || true
    "$script" gc
    leftovers=$(namespaces_of "$owner-gctest")
    [[ -z $leftovers ]] || die "selftest: gc left the network of a dead owner: $leftovers"
    rm -f "$tag_file"
    echo "netns selftest passed"
}

case ${1:-} in
    up) (($# == 3)) || die "usage: netns.sh up <tag> <hosts>"; up "$2" "$3" ;;
    bare) (($# == 3)) || die "usage: netns.sh bare <tag> <hosts>"; bare "$2" "$3" ;;
    down) (($# == 2)) || die "usage: netns.sh down <tag>"; down "$2" ;;
    mtu) (($# == 3)) || die "usage: netns.sh mtu <tag> <bytes>"; mtu "$2" "$3" ;;
    nic) (($# == 3)) || die "usage: netns.sh nic <tag> <host>"; nic "$2" "$3" ;;
    drops) (($# == 2)) || die "usage: netns.sh drops <tag>"; drops "$2" ;;
    with) (($# >= 3)) || die "usage: netns.sh with <hosts> -- cmd..."; shift; with "$@" ;;
    exec) (($# >= 3)) || die "usage: netns.sh exec <namespace> cmd..."; shift; ns=$1; shift; exec ip netns exec "$ns" "$@" ;;
    gc) gc ;;
    selftest) selftest ;;
    *) die "usage: netns.sh up|bare|down|mtu|nic|drops|with|exec|gc|selftest (see the comment at the top)" ;;
esac
