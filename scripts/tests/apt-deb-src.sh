#!/usr/bin/env bash
# scripts/apt-deb-src against copies of this machine's own apt sources in a temporary folder,
# checked against apt's own reading of them (`apt-get indextargets`). No source is written here:
# every configuration is the machine's, copied and then switched off or renamed.
set -uo pipefail

tool="$(cd "$(dirname "$0")/.." && pwd)/apt-deb-src"
apt_dir=/etc/apt
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

release="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
# What apt itself fetches binary packages from for the release.
mapfile -t wanted < <(apt-get indextargets --format '$(TARGET_OF) $(CODENAME) $(REPO_URI)' 2>/dev/null |
    awk -v r="$release" '$1 == "deb" && $2 == r { sub(/\/+$/, "", $3); print $3 }' | sort -u)
if [ -z "$release" ] || [ "${#wanted[@]}" -eq 0 ]; then
    echo "skipped: apt reports no repository for this machine's release"
    exit 77
fi

fail() { failures=$((failures + 1)); printf 'FAIL %s: %s\n' "$1" "$2"; }
run() { out="$("$tool" "$work/$1" "$release" 2>&1)"; rc=$?; }

# copy <name> [sed program]: the machine's source files, each passed through the sed program.
copy() {
    local name="$1" program="${2:-}" f
    mkdir -p "$work/$name/sources.list.d"
    for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list "$apt_dir"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed -E "$program" "$f" >"$work/$name/${f#"$apt_dir"/}"
    done
}
# Leaves the machine's deb-src entries out, so that the tool has to add them.
no_src='/^[[:space:]]*deb-src[[:space:]]/d; s/^([Tt]ypes:.*)deb-src/\1/'

# The machine's sources: one deb-src entry per repository apt uses for the release.
copy machine "$no_src"
run machine
got="$(sed -n 's/^URIs: //p' <<<"$out" | sed 's:/*$::' | sort -u)"
if [ "$rc" -ne 0 ]; then
    fail machine "status $rc: $out"
elif [ "$got" != "$(printf '%s\n' "${wanted[@]}")" ]; then
    fail machine "URIs $(echo $got) where apt reads $(echo "${wanted[@]}")"
elif grep -v '^\(Types: deb-src\|URIs: .*\|Suites: '"$release"'\|Components: .*\|Signed-By:.*\| .*\|\)$' <<<"$out"; then
    fail machine "unexpected lines in: $out"
else
    echo "ok   machine"
fi

# With that entry added, there is nothing more to add.
copy present "$no_src"
printf '%s\n' "$out" >"$work/present/sources.list.d/added.sources"
run present
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then fail present "status $rc: $out"; else echo "ok   present"; fi

# expect_none <name>: the tool finds no source for the release and says so.
expect_none() {
    run "$1"
    if [ "$rc" -ne 1 ] || [[ "$out" != *"no apt source for $release"* ]]; then
        fail "$1" "status $rc: $out"
    else
        echo "ok   $1"
    fi
}
# Every stanza switched off, and every one-line file renamed as apt ignores it.
copy disabled "$no_src; s/^([Tt]ypes:.*)/\1\nEnabled: no/"
for f in "$work/disabled"/sources.list "$work/disabled"/sources.list.d/*.list; do
    [ -f "$f" ] && mv "$f" "$f.disabled"
done
expect_none disabled
# The same repositories for another release only.
copy other-release "$no_src; s/\\b$release\\b/other/g"
expect_none other-release
# Nothing at all.
mkdir -p "$work/empty"
expect_none empty

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
