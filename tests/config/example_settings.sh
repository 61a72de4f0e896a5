#!/usr/bin/env bash
# The example installation settings the package installs name every key the README's settings
# blocks show, in the same section, and no key the README does not show:
# example_settings.sh README EXAMPLE
set -euo pipefail
readme=$1 example=$2
documented=$(awk '/^```ini/ { f = 1; next } /^```/ { f = 0 }
    f && /^\[/ { s = $1 }
    f && /^[A-Za-z][A-Za-z0-9]*=/ { split($0, a, "="); print s a[1] }' "$readme" | sort -u)
shown=$(awk '/^\[/ { s = $1 }
    /^#?[A-Za-z][A-Za-z0-9]*=/ { k = $0; sub(/^#/, "", k); split(k, a, "="); print s a[1] }' \
    "$example" | sort -u)
missing=$(comm -23 <(echo "$documented") <(echo "$shown"))
extra=$(comm -13 <(echo "$documented") <(echo "$shown"))
[[ -z $missing ]] || echo "in the README but not in $example:" $missing
[[ -z $extra ]] || echo "in $example but not in the README:" $extra
[[ -z $missing && -z $extra && -n $documented ]]
