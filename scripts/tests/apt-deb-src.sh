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

# A mirror in the one-line format: options, comments, the other suites and disabled files apart.
config mirror sources.list <<'S'
# the local mirror
deb [ arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg ] http://mirror.example.lan/debian bookworm main contrib # nearby
deb http://mirror.example.lan/debian-security bookworm-security main
#deb http://elsewhere.example/debian bookworm main
S
config mirror sources.list.d/old.sources <<'S'
Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
Enabled: no
S
config mirror sources.list.d/other.list.disabled <<'S'
deb http://disabled.example/debian bookworm main
S
check mirror 0 "Types: deb-src
URIs: http://mirror.example.lan/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/mirror.gpg"

# deb822: two stanzas, several URIs and suites, a key embedded in Signed-By.
config deb822 sources.list.d/debian.sources <<'S'
Types: deb
# a comment inside the stanza
URIs: http://a.example/debian http://b.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----

types: deb
uris: http://a.example/debian-security
suites: bookworm-security
components: main
S
check deb822 0 "Types: deb-src
URIs: http://a.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://b.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----"

# Sources for the release are there already: nothing to add.
config present sources.list.d/debian.sources <<'S'
Types: deb deb-src
URIs: http://a.example/debian
Suites: bookworm
Components: main
S
check present 0 ""

# A deb-src entry for another release does not count.
config other-release sources.list <<'S'
deb http://a.example/debian bookworm main
deb-src http://a.example/debian bullseye main
S
check other-release 0 "Types: deb-src
URIs: http://a.example/debian
Suites: bookworm
Components: main"

# Nothing to take the entry from.
mkdir -p "$work/empty"
check empty 1 "apt-deb-src: no apt source for bookworm in $work/empty"
config foreign sources.list.d/node.sources <<'S'
Types: deb
URIs: http://node.example/node_20.x
Suites: nodistro
Components: main
S
check foreign 1 "no apt source for bookworm"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
