# Sourced by the tests: names, checks, and the host around the package that
# the vendor and the framework put there on a real host, with the simulated
# token in the vendor library's place.
set -eu

UNIT=lirn-ukey-driver-vevovo.service
DATA_DIR=/usr/share/lirn-authentication/modes/ukey-vevovo/data
FRAMEWORK_DB=/opt/Tessel/db/tessel.db
DRIVER_ROW="symlink = 'input/ukeyvevovo'"
MARKER=/dev/input/vevokey3000
HELPER=/usr/libexec/lirn-ukey-skf-helper
TOKEN_DIR=/var/lib/skfsim
TOKEN_LABEL="Autopkgtest token"
PASSWORD=tea-for-2
WRONG_PASSWORD=coffee-for-2
# The bus's journal line when it has systemd start the daemon.
ACTIVATION_LINE="Activating via systemd: service name='com.lirn.ukeyvevovodriver'"
# skfsim sends the udev message of a token's USB device coming and going.
export SKFSIM_UEVENTS=udev

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    printf 'journalctl -u %s:\n' "$UNIT" >&2
    journalctl --no-pager -u "$UNIT" -n 40 >&2 || true
    exit 1
}

ok() {
    printf 'ok: %s\n' "$*"
}

# check DESCRIPTION COMMAND...
check() {
    what=$1
    shift
    "$@" || fail "$what"
    ok "$what"
}

# expect STATUS TEXT DESCRIPTION COMMAND...: COMMAND exits with STATUS and
# says TEXT (empty: anything).
expect() {
    expected=$1 text=$2 what=$3
    shift 3
    status=0
    output=$("$@" 2>&1) || status=$?
    if [ "$status" != "$expected" ]; then
        printf '%s\n' "$output" >&2
        fail "$what: exit status $status, expected $expected"
    fi
    case "$output" in
        *"$text"*) ;;
        *) printf '%s\n' "$output" >&2; fail "$what: \"$text\" not said" ;;
    esac
    ok "$what"
}

# wait_for DESCRIPTION SCRIPT: the sh SCRIPT succeeds within 20 s.
wait_for() {
    tries=0
    until sh -c "$2" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "$1 (waited 20 s)"
        sleep 0.2
    done
    ok "$1"
}

unit_state() {
    systemctl show -P ActiveState "$UNIT"
}

activation_count() {
    journalctl -u dbus -o cat | grep -cF "$ACTIVATION_LINE" || true
}

# The token's presence in the framework's database: 1, 0 or nothing.
presence_row() {
    sqlite3 "$FRAMEWORK_DB" "select status from dev_info where $DRIVER_ROW"
}

# A password on standard input, as the framework's user types it, to ukeyctl.
typed() {
    password=$1
    shift
    printf '%s\n' "$password" | ukeyctl "$@"
}

# The vendor library (the simulated one), the framework's database with this
# driver's row, /dev/input, and a drop-in that lets the unit (and the token
# library's helper process, under its own user) write the simulated token's state; then one
# token, plugged in, and the daemon restarted to load the library.
testbed_with_token() {
    library=$(dpkg -L lirn-ukey-skfsim | grep '/libskfsim\.so$')
    install -m 0644 "$library" "$(skfsim library-path)"
    mkdir -p "$TOKEN_DIR" /dev/input "${FRAMEWORK_DB%/*}"
    sqlite3 "$FRAMEWORK_DB" "create table if not exists dev_info(symlink TEXT, status INTEGER)"
    [ -n "$(presence_row)" ] ||
        sqlite3 "$FRAMEWORK_DB" "insert into dev_info values('input/ukeyvevovo', 0)"
    mkdir -p "/etc/systemd/system/$UNIT.d"
    printf '[Service]\nReadWritePaths=%s\nEnvironment=LIRN_UKEY_TOKEN_LIBRARY_WRITABLE=%s\n' \
        "$TOKEN_DIR" "$TOKEN_DIR" \
        >"/etc/systemd/system/$UNIT.d/autopkgtest-token.conf"
    systemctl daemon-reload
    # The helper runs as the package's user lirn-ukey-skf: the token's state
    # is that user's, as a real token's is on the token.
    chown -R lirn-ukey-skf: "$TOKEN_DIR"
    skfsim remove tok1 --no-event >/dev/null 2>&1 || true
    skfsim create tok1 --label "$TOKEN_LABEL" --no-event
    systemctl restart "$UNIT"
}
