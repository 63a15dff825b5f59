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

# check_documentation ROOT PREFIX [UNIT_DIR]: the unit (in UNIT_DIR, by default
# PREFIX/lib/systemd/system under ROOT)'s Documentation= names both manual
# pages, each is installed, ukeyctl's in Simplified Chinese too, and the
# installed documentation is written for administrators: it names no
# development tool of this project.
check_documentation() {
    local root=$1 prefix=$2 unit documentation page pages=()
    unit=${3:-$root$prefix/lib/systemd/system}/lirn-ukey-driver-vevovo.service
    documentation=$(ini_value "$unit" Documentation)
    check "the unit names both manual pages" \
        test "$documentation" = "man:lirn-ukey-driver-vevovo(8) man:ukeyctl(1)"
    for page in $documentation; do
        [[ $page =~ ^man:([^()]+)\(([0-9])\)$ ]] || { fail "Documentation= names $page, not a manual page"; continue; }
        page=$root$prefix/share/man/man${BASH_REMATCH[2]}/${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.gz
        check "${page#"$root"} is installed" test -f "$page"
        pages+=("$page")
    done
    # ukeyctl's page in Simplified Chinese, where man -L zh_CN finds it.
    page=$root$prefix/share/man/zh_CN/man1/ukeyctl.1.gz
    check "man -L zh_CN ukeyctl finds ${page#"$root"}" \
        test "$(MANPATH=$root$prefix/share/man man -L zh_CN -w ukeyctl 2>/dev/null)" = "$page"
    pages+=("$page")
    local developer
    developer=$(zgrep -l -E 'scripts/|sandbox|skfsim|ctest|cmake' "${pages[@]}" \
                "$root$prefix/share/doc/lirn-ukey-driver-vevovo/"* 2>/dev/null)
    check "the installed documentation names no development tool${developer:+ (but: $developer)}" \
        test -z "$developer"
}
