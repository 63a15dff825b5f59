# Shared by the installation checks: a failure is reported and counted, and
# the script ends with the count.
failures=0

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

pass() {
    printf 'ok: %s\n' "$*"
}

# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

finish() {
    if ((failures > 0)); then
        printf '%d check(s) failed\n' "$failures" >&2
        exit 1
    fi
}

# The entries of an installed tree as in installed-files: regular files, and
# directories that hold nothing (with a trailing slash).
tree_entries() {
    local root=$1
    (cd "$root" && {
        find . -type f -printf '%P\n'
        find . -mindepth 1 -type d -empty -printf '%P/\n'
    } | LC_ALL=C sort)
}

# same_lines EXPECTED_FILE ACTUAL_TEXT WHAT: equal, or the difference is shown.
same_lines() {
    local expected=$1 actual=$2 what=$3 difference
    if difference=$(diff <(LC_ALL=C sort "$expected") <(printf '%s\n' "$actual")); then
        pass "$what"
    else
        fail "$what differ from $(basename "$expected") (< expected, > actual):"
        printf '%s\n' "$difference" >&2
    fi
}

# ini_value FILE KEY: the value of the first KEY= line.
ini_value() {
    sed -n "s/^$2=//p" "$1" | head -n 1
}
