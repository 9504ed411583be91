#!/usr/bin/env bash
# `kestrin-factory install` in a home of its own whose desktop settings name
# another documents folder: the banks land where the plug-in looks for them,
# a second install changes nothing, and a program the user changed is kept.
set -euo pipefail

tool="$1"
banks="$2"
home="$(mktemp -d /tmp/kestrin-install-test-XXXXXX)"
trap 'rm -rf "$home"' EXIT

export HOME="$home"
unset XDG_CONFIG_HOME XDG_DOCUMENTS_DIR
mkdir -p "$home/.config" "$home/Papers"
echo 'XDG_DOCUMENTS_DIR="$HOME/Papers"' > "$home/.config/user-dirs.dirs"

fail() { echo "FAIL: $*" >&2; exit 1; }
state() { (cd "$installed" && find . -type f -printf '%p %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }

installed="$home/Papers/Tamblerk/Kestrin/Banks"

"$tool" install "$banks" > "$home/first.txt" || fail "the first install failed: $(cat "$home/first.txt")"
grep -q '^Installed bank ' "$home/first.txt" || fail "no bank installed: $(cat "$home/first.txt")"
[ ! -e "$home/Documents" ] || fail "installed into ~/Documents instead of the XDG documents folder"

(cd "$banks" && find . -type f -name '*.kpf') | while read -r program; do
    cmp -s "$banks/$program" "$installed/$program" || fail "$program is not the committed one"
done

before="$(state)"
"$tool" install "$banks" > "$home/second.txt" || fail "the second install failed"
[ "$(state)" = "$before" ] || fail "a second install changed the Banks folder"
grep -q 'installed already' "$home/second.txt" || fail "the second install does not say so: $(cat "$home/second.txt")"

changed="$(cd "$installed" && find . -type f -name '*.kpf' | sort | head -n 1)"
echo "my own version" > "$installed/$changed"
"$tool" install "$banks" > "$home/third.txt" || fail "the install over a changed bank failed"
[ "$(cat "$installed/$changed")" = "my own version" ] || fail "the user's changed program was replaced"
grep -q 'differs from the factory bank: left as it is' "$home/third.txt" || fail "no word about the changed bank: $(cat "$home/third.txt")"

echo "PASS"
