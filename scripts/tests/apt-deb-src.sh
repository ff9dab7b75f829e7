#!/usr/bin/env bash
# scripts/apt-deb-src against small apt configurations in a temporary folder.
set -uo pipefail

tool="$(cd "$(dirname "$0")/.." && pwd)/apt-deb-src"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# case <name> <expected status> <expected output or error text>; the configuration is in $work/<name>.
check() {
    local name="$1" status="$2" expected="$3" out rc
    out="$("$tool" "$work/$name" bookworm 2>&1)"
    rc=$?
    if [ "$rc" -ne "$status" ] || { [ "$status" -eq 0 ] && [ "$out" != "$expected" ]; } ||
       { [ "$status" -ne 0 ] && [[ "$out" != *"$expected"* ]]; }; then
        failures=$((failures + 1))
        printf 'FAIL %s: status %s (wanted %s)\n--- got\n%s\n--- wanted\n%s\n' "$name" "$rc" "$status" "$out" "$expected"
    else
        echo "ok   $name"
    fi
}
config() { mkdir -p "$work/$1/sources.list.d"; cat >"$work/$1/$2"; }

# The configurations use this machine's own repositories, as apt reports them; a second one, when
# the machine has only one, is a path on the same host.
mapfile -t uris < <(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | sed 's:/*$::' | sort -u)
if [ "${#uris[@]}" -eq 0 ]; then
    echo "skipped: apt reports no repositories on this machine"
    exit 77
fi
u1="${uris[0]}"
u2="${uris[1]:-$u1/second}"

# A mirror in the one-line format: options, comments, the other suites and disabled files apart.
config mirror sources.list <<S
# the local mirror
deb [ arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg ] $u1 bookworm main contrib # nearby
deb $u2 bookworm-security main
#deb $u2 bookworm main non-free
S
config mirror sources.list.d/old.sources <<S
Types: deb
URIs: $u2
Suites: bookworm
Components: main non-free
Enabled: no
S
config mirror sources.list.d/other.list.disabled <<S
deb $u2 bookworm main non-free
S
check mirror 0 "Types: deb-src
URIs: $u1
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/mirror.gpg"

# deb822: two stanzas, several URIs and suites, a key embedded in Signed-By.
config deb822 sources.list.d/debian.sources <<S
Types: deb
# a comment inside the stanza
URIs: $u1 $u2
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----

types: deb
uris: $u2
suites: bookworm-security
components: main
S
check deb822 0 "Types: deb-src
URIs: $u1
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: $u2
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----"

# Sources for the release are there already: nothing to add.
config present sources.list.d/debian.sources <<S
Types: deb deb-src
URIs: $u1
Suites: bookworm
Components: main
S
check present 0 ""

# A deb-src entry for another release does not count.
config other-release sources.list <<S
deb $u1 bookworm main
deb-src $u1 bullseye main
S
check other-release 0 "Types: deb-src
URIs: $u1
Suites: bookworm
Components: main"

# Nothing to take the entry from.
mkdir -p "$work/empty"
check empty 1 "apt-deb-src: no apt source for bookworm in $work/empty"
config foreign sources.list.d/node.sources <<S
Types: deb
URIs: $u1
Suites: nodistro
Components: main
S
check foreign 1 "no apt source for bookworm"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
