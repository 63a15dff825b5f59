// ukeyctl grant-device and doctor's list of the USB devices it could grant,
// over a made-up /sys/bus/usb/devices (a tmpfs over /sys/bus, in the
// sandbox's mount namespace) and a tmpfs over /etc/udev, with a stand-in for
// udevadm first on PATH that writes down how it was called.
#include "ukeyctl_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <ostream>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Lives under the tmpfs over /etc/udev, so each test starts without the file.
const QString kRules = "/etc/udev/rules.d/59-lirn-ukey-token.rules";
const QString kUsbDevices = "/sys/bus/usb/devices";

// A USB device of the made-up tree: bus 1, device number devnum, interfaces
// "CCSSPP" each, and the nodes beneath it that udev would have made.
struct FakeDevice {
    // The directory name under kUsbDevices and the prefix of its interfaces' directories, as in
    // "1-3:1.0".
    const char *sysName;
    // Written to devnum and used for the node path, so 4 gives /dev/bus/usb/001/004.
    int devnum;
    const char *vendor, *product, *name;
    // Six hexadecimal digits per interface: "030101" becomes class "03", subclass "01" and
    // protocol "01".
    QStringList interfaces;
    QStringList nodesBeneath = {}; // "hidraw9": a uevent with DEVNAME beneath the first interface
    bool net = false;              // the kernel made a network interface of the first interface
};

// The only device granted without --force; its single interface carries hidraw9, whose node plugIn
// makes in /dev.
const FakeDevice kToken{"1-3", 4, "096e", "0702", "HID Token", {"030000"}, {"hidraw9"}};
const FakeDevice kKeyboard{"1-2", 3, "04d9", "1702", "USB Keyboard", {"030101", "030000"}};
const FakeDevice kHub{"1-1", 2, "05e3", "0610", "USB2.0 Hub", {"090000"}};
const FakeDevice kDisk{"1-4", 5, "0781", "5581", "Ultra", {"080650"}};
// net is on, so plugIn adds net/enx0 beneath its first interface.
const FakeDevice kAdapter{"1-5", 6, "0bda", "8153", "USB 10/100/1000 LAN", {"ffff00"}, {}, true};
const FakeDevice kCamera{"1-6", 7, "046d", "085c", "C922 Pro Stream Webcam", {"0e0100", "0e0200", "010100"}};
// An empty name: plugIn writes no product file, and doctor lists it by its ids alone, "1a2b:0002".
const FakeDevice kReader{"1-7", 8, "1a2b", "0002", "", {"0b0000"}};
const FakeDevice kMouse{"1-8", 9, "046d", "c077", "USB Optical Mouse", {"030102"}};
const FakeDevice kBluetooth{"1-9", 10, "8087", "0026", "", {"e00101", "e00101"}};
// Plugged in as granted in the doctor tests, so it is never listed as a device to grant.
const FakeDevice kVendorToken{"1-10", 11, "1234", "5678", "Vendor Token", {"ff0000"}};

// ASSERT in a void helper returns from writeFile only; the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// "(absent)" marks a file that cannot be read; udevadmCalls relies on this marker for "no call
// yet".
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

// Bus 1 always, as plugIn writes busnum 1; devnum is zero-padded to three digits, 7 giving
// "/dev/bus/usb/001/007".
QString usbNode(int devnum)
{
    return QString("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0'));
}

class FakeUsb : public UkeyctlTest
{
protected:
    // Each flag is set right after its mount succeeds, so TearDown unmounts only what was mounted;
    // /etc/udev must already exist to serve as the mount point.
    void SetUp() override
    {
        UkeyctlTest::SetUp();
        ASSERT_TRUE(QFileInfo("/etc/udev").isDir()) << "no /etc/udev: install udev";
        ASSERT_EQ(mount("grant-device-test", "/etc/udev", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        etcMounted = true;
        ASSERT_TRUE(QDir().mkpath("/etc/udev/rules.d"));
        ASSERT_EQ(mount("grant-device-test", "/sys/bus", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        sysMounted = true;
        ASSERT_TRUE(QDir().mkpath(kUsbDevices));
        ASSERT_TRUE(QDir().mkpath("/dev/bus/usb/001"));
        ASSERT_TRUE(standIns.isValid());
        const QString udevadm = standIns.filePath("udevadm");
        // The script appends its arguments as one line to calls and exits with UDEVADM_EXIT, 0
        // when it is unset.
        writeFile(udevadm,
                  "#!/bin/sh\necho \"$*\" >>" + standIns.filePath("calls").toUtf8() + "\nexit ${UDEVADM_EXIT:-0}\n");
        ASSERT_TRUE(QFile::setPermissions(udevadm, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        savedPath = qgetenv("PATH");
        // Prepended, so ukeyctl finds this udevadm before the real one; TearDown puts savedPath
        // back.
        qputenv("PATH", standIns.path().toLocal8Bit() + ":" + savedPath);
    }

    // The environment is restored before the unmounts; MNT_DETACH lets an unmount succeed while a
    // path inside is still in use.
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("UDEVADM_EXIT");
        if (sysMounted) {
            EXPECT_EQ(umount2("/sys/bus", MNT_DETACH), 0) << strerror(errno);
        }
        if (etcMounted) {
            EXPECT_EQ(umount2("/etc/udev", MNT_DETACH), 0) << strerror(errno);
        }
        // plugIn makes these nodes in the real /dev, not under a mounted tmpfs, so they are
        // removed by hand for the next test.
        QDir("/dev/bus").removeRecursively();
        // /dev/hidraw0 to /dev/hidraw15 are removed; the only name the devices use is hidraw9; a
        // missing node is simply skipped.
        for (int minor = 0; minor < 16; ++minor)
            unlink(QString("/dev/hidraw%1").arg(minor).toLocal8Bit().constData());
        UkeyctlTest::TearDown();
    }

    // The device's directory as the kernel shows it, and its node in /dev,
    // the token library's group's when granted.
    void plugIn(const FakeDevice &device, bool granted = false)
    {
        const QString dir = kUsbDevices + "/" + device.sysName;
        ASSERT_TRUE(QDir().mkpath(dir));
        writeFile(dir + "/idVendor", QByteArray(device.vendor) + "\n");
        writeFile(dir + "/idProduct", QByteArray(device.product) + "\n");
        if (*device.name)
            writeFile(dir + "/product", QByteArray(device.name) + "\n");
        writeFile(dir + "/busnum", "1\n");
        writeFile(dir + "/devnum", QByteArray::number(device.devnum) + "\n");
        // Class "09" only when the first interface starts with 09, as kHub's does; every other
        // device gets "00".
        writeFile(dir + "/bDeviceClass", device.interfaces.value(0).startsWith("09") ? "09\n" : "00\n");
        for (int i = 0; i < device.interfaces.size(); ++i) {
            // For kToken and i 0 this gives ".../1-3/1-3:1.0".
            const QString interface = QString("%1/%2:1.%3").arg(dir, device.sysName).arg(i);
            const QString code = device.interfaces[i];
            ASSERT_TRUE(QDir().mkpath(interface));
            writeFile(interface + "/bInterfaceClass", code.mid(0, 2).toLatin1() + "\n");
            writeFile(interface + "/bInterfaceSubClass", code.mid(2, 2).toLatin1() + "\n");
            writeFile(interface + "/bInterfaceProtocol", code.mid(4, 2).toLatin1() + "\n");
            if (i == 0 && device.net) {
                ASSERT_TRUE(QDir().mkpath(interface + "/net/enx0"));
            }
            // Nodes hang only beneath the first interface.
            for (const QString &node : i == 0 ? device.nodesBeneath : QStringList()) {
                const QString where = interface + "/hid/" + node;
                ASSERT_TRUE(QDir().mkpath(where));
                // The uevent gives DEVNAME; the /dev node is the group's with 0660 when granted,
                // else root's with 0600.
                writeFile(where + "/uevent", "MAJOR=240\nMINOR=9\nDEVNAME=" + node.toUtf8() + "\n");
                makeNode("/dev/" + node, granted, granted ? 0660 : 0600);
            }
        }
        // The bus node is always 0664; only its group changes with granted.
        makeNode(usbNode(device.devnum), granted, 0664);
    }

    // A node with /dev/null's numbers, so that nothing is written anywhere.
    static void makeNode(const QString &path, bool helpersGroup, mode_t mode)
    {
        // The mode is applied again by chmod after mknod, since mknod's mode is filtered by the
        // umask.
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(mknod(name.constData(), S_IFCHR | mode, makedev(1, 3)), 0)
            << name.constData() << ": " << strerror(errno);
        ASSERT_EQ(chown(name.constData(), 0, helpersGroup ? ukeytest::helperGroup() : 0), 0) << name.constData();
        ASSERT_EQ(chmod(name.constData(), mode), 0) << name.constData();
    }

    // Returns "absent" or the group and four octal mode digits, e.g. "lirn-ukey-skf 0660" or "gid
    // 0 0600".
    static QString ownerAndMode(const QString &path)
    {
        struct stat info;
        if (stat(QFile::encodeName(path).constData(), &info) != 0)
            return "absent";
        return QString("%1 %2")
            .arg(info.st_gid == ukeytest::helperGroup() ? "lirn-ukey-skf" : QString("gid %1").arg(info.st_gid))
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }

    // One entry per udevadm call, oldest first; an empty list when it was never called.
    QStringList udevadmCalls() const
    {
        const QByteArray calls = readFile(standIns.filePath("calls"));
        return calls == "(absent)" ? QStringList() : QString::fromUtf8(calls).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir standIns;
    QByteArray savedPath;
    bool etcMounted = false, sysMounted = false;
};

// The exact line grant-device must write for kToken, with lowercase ids even when given
// "096E:0702".
const QString kTokenLine = R"(ATTRS{idVendor}=="096e", ATTRS{idProduct}=="0702", TAG+="lirn_ukey_token")";
// A grant of a plugged-in device reloads the rules, then triggers an add on the device's sysfs
// path.
const QStringList kTokenCalls = {"control --reload", "trigger --action=add --parent-match=/sys/bus/usb/devices/1-3"};

// The tag lines of the file, without its comments.
QStringList tagLines()
{
    // Skips empty lines and those starting with '#', so the file's comments and its layout do not
    // matter.
    QStringList lines;
    for (const QString &line : QString::fromUtf8(readFile(kRules)).split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << line;
    return lines;
}

TEST_F(FakeUsb, GrantWritesTheLineOnceAndRemoveTakesItAway)
{
    plugIn(kToken);
    plugIn(kKeyboard);
    // An administrator's own rule with a comment above it: grant and --remove must keep both.
    const QString admins = R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a2b", TAG+="lirn_ukey_token")";
    writeFile(kRules, "# mine\n" + admins.toUtf8() + "\n");

    // Uppercase ids are accepted and written in lowercase.
    ukeytest::Result r = ukeyctl({"grant-device", "096E:0702"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("096e:0702 is granted to the token library")) << describe(r);
    EXPECT_EQ(tagLines(), (QStringList{admins, kTokenLine}));
    EXPECT_TRUE(readFile(kRules).startsWith("# mine\n"));
    EXPECT_EQ(udevadmCalls(), kTokenCalls);

    // Granted again: kept once, and udev applies it again all the same.
    r = ukeyctl({"grant-device", "096e:0702"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("was granted to the token library already")) << describe(r);
    EXPECT_EQ(tagLines(), (QStringList{admins, kTokenLine}));
    // The calls file is appended to, so each run adds its calls to the earlier ones.
    EXPECT_EQ(udevadmCalls(), kTokenCalls + kTokenCalls);

    // The rule gave the token's nodes to the group; --remove gives them back.
    for (const QString &node : {usbNode(kToken.devnum), QString("/dev/hidraw9")})
        ASSERT_EQ(chown(QFile::encodeName(node).constData(), 0, ukeytest::helperGroup()), 0);
    // Plays what the rule would have done: the group's, with 0660 on hidraw9.
    ASSERT_EQ(chmod("/dev/hidraw9", 0660), 0);
    r = ukeyctl({"grant-device", "--remove", "096e:0702"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("096e:0702 is no longer granted")) << describe(r);
    EXPECT_EQ(tagLines(), QStringList{admins});
    // --remove reloads and triggers too, and returns the nodes to root, 0664 for the bus node and
    // 0600 for hidraw9.
    EXPECT_EQ(udevadmCalls(), kTokenCalls + kTokenCalls + kTokenCalls);
    EXPECT_EQ(ownerAndMode(usbNode(kToken.devnum)), "gid 0 0664");
    EXPECT_EQ(ownerAndMode("/dev/hidraw9"), "gid 0 0600");

    // A second --remove is not an error; it only says so.
    r = ukeyctl({"grant-device", "--remove", "096e:0702"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("is not granted")) << describe(r);
    EXPECT_EQ(tagLines(), QStringList{admins});
}

TEST_F(FakeUsb, GrantOfADeviceNotPluggedInWritesTheLineAndTriggersNothing)
{
    const ukeytest::Result r = ukeyctl({"grant-device", "096e:0702"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("no such device is plugged in now")) << describe(r);
    EXPECT_EQ(tagLines(), QStringList{kTokenLine});
    // Nothing is plugged in, so rules are reloaded but nothing is triggered.
    EXPECT_EQ(udevadmCalls(), QStringList{"control --reload"});
    // Checked right after the file is first written: root's group and 0644.
    EXPECT_EQ(ownerAndMode(kRules), "gid 0 0644") << "the administrator's rules file is 0644 like udev's own";
}

TEST_F(FakeUsb, UdevadmFailingIsAFailure)
{
    plugIn(kToken);
    // Makes the first udevadm call, the reload, fail.
    qputenv("UDEVADM_EXIT", "1");
    const ukeytest::Result r = ukeyctl({"grant-device", "096e:0702"});
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.err.contains("udev has not read it: udevadm control --reload failed")) << describe(r);
}

// Devices whose nodes would let the token library read keys, reset ports,
// read disks or send packets.
struct RefusalRow {
    // name becomes the instance name, and PrintTo prints it in place of the row's bytes.
    const char *name;
    FakeDevice device;
    const char *says;
};

const RefusalRow kRefusals[] = {
    {"Keyboard", kKeyboard, "04d9:1702 \"USB Keyboard\" has a keyboard interface"},
    {"Hub", kHub, "05e3:0610 \"USB2.0 Hub\" is a hub"},
    {"Disk", kDisk, "0781:5581 \"Ultra\" has a storage interface"},
    {"VendorSpecificNetworkAdapter", kAdapter, "0bda:8153 \"USB 10/100/1000 LAN\" has a network interface"},
    {"BluetoothController", kBluetooth, "8087:0026 has a network interface"},
};

void PrintTo(const RefusalRow &row, std::ostream *out)
{
    *out << row.name;
}

class Refusal : public FakeUsb, public ::testing::WithParamInterface<RefusalRow>
{
};

// Refused: the failure exit, no rules file and no udevadm call; with --force the line is written
// with the ids as given.
TEST_P(Refusal, IsRefusedUnlessForced)
{
    const FakeDevice &device = GetParam().device;
    plugIn(device);
    const QString ids = QString(device.vendor) + ":" + device.product;
    ukeytest::Result r = ukeyctl({"grant-device", ids});
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.err.contains(GetParam().says)) << describe(r);
    EXPECT_TRUE(r.err.contains("Nothing was changed; if it is the token all the same, give --force.")) << describe(r);
    EXPECT_FALSE(QFile::exists(kRules));
    EXPECT_EQ(udevadmCalls(), QStringList());

    r = ukeyctl({"grant-device", "--force", ids});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(tagLines(),
              QStringList{QString(R"(ATTRS{idVendor}=="%1", ATTRS{idProduct}=="%2", TAG+="lirn_ukey_token")")
                              .arg(device.vendor, device.product)});
}

INSTANTIATE_TEST_SUITE_P(GrantDevice, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow> &info) { return std::string(info.param.name); });

// Usage errors change nothing and ask nothing of udev.
struct UsageRow {
    const char *name;
    QStringList args;
    const char *says;
};

// Ids must be four hexadecimal digits, a colon and four more, exactly once; --remove and --force
// apply only to grant-device.
const UsageRow kUsageRows[] = {
    {"NoIds", {"grant-device"}, "grant-device needs VVVV:PPPP"},
    {"ShortProduct", {"grant-device", "096e:702"}, "'096e:702' is not VVVV:PPPP"},
    {"NotHexadecimal", {"grant-device", "09xe:0702"}, "'09xe:0702' is not VVVV:PPPP"},
    {"NoColon", {"grant-device", "096e0702"}, "'096e0702' is not VVVV:PPPP"},
    {"TrailingText", {"grant-device", "096e:07021"}, "'096e:07021' is not VVVV:PPPP"},
    {"TwoDevices",
     {"grant-device", "096e:0702", "1234:5678"},
     "grant-device takes one VVVV:PPPP, got also '1234:5678'"},
    {"RemoveElsewhere", {"status", "--remove"}, "--remove does not apply to status"},
    {"ForceElsewhere", {"doctor", "--force"}, "--force does not apply to doctor"},
};

void PrintTo(const UsageRow &row, std::ostream *out)
{
    *out << row.name;
}

class UsageError : public FakeUsb, public ::testing::WithParamInterface<UsageRow>
{
};

TEST_P(UsageError, Exits2AndChangesNothing)
{
    // The token is plugged in, so each refusal comes from the arguments alone.
    plugIn(kToken);
    const ukeytest::Result r = ukeyctl(GetParam().args);
    EXPECT_EQ(r.exitCode, kExitUsage) << describe(r);
    EXPECT_TRUE(r.err.contains(GetParam().says)) << describe(r);
    EXPECT_FALSE(QFile::exists(kRules));
    EXPECT_EQ(udevadmCalls(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(GrantDevice, UsageError, ::testing::ValuesIn(kUsageRows),
                         [](const ::testing::TestParamInfo<UsageRow> &info) { return std::string(info.param.name); });

TEST_F(FakeUsb, OnlyRootMayGrant)
{
    plugIn(kToken);
    // uid and gid 65534 with no supplementary groups: refused before the rules file or udev is
    // touched.
    const ukeytest::Result r = ukeytest::run(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "ukeyctl", "grant-device", "096e:0702"});
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.err.contains("only root may grant a device")) << describe(r);
    EXPECT_FALSE(QFile::exists(kRules));
    EXPECT_EQ(udevadmCalls(), QStringList());
}

// doctor's token check, the daemon counting no token: the devices that could
// be the token and are not granted, each with the command that grants it.
TEST_F(FakeUsb, DoctorNamesTheDevicesThatCouldBeTheTokenAndHowToGrantThem)
{
    // Only kToken and kReader are expected as candidates; the hub, keyboard, disk, adapter,
    // camera, mouse and Bluetooth controller must be left out.
    for (const FakeDevice &device : {kHub, kKeyboard, kDisk, kAdapter, kCamera, kMouse, kBluetooth})
        plugIn(device);
    plugIn(kToken);
    plugIn(kReader);
    // Its bus node is the group's, so doctor counts it as granted and does not list it.
    plugIn(kVendorToken, true); // granted: its node is the group's
    startDaemon();
    const ukeytest::Result r = ukeyctl({"doctor", "--json"});
    const QJsonObject token = doctorChecks(r.out).value("token");
    ASSERT_FALSE(token.isEmpty()) << describe(r);
    EXPECT_EQ(token.value("verdict").toString(), "problem");
    // Candidates are listed with the name in quotes when the device has one and by ids alone
    // otherwise.
    EXPECT_EQ(token.value("detail").toString(),
              QString("the daemon (pid %1) counts no token; USB devices that could be the token are not given to the "
                      "token library: 096e:0702 \"HID Token\", 1a2b:0002")
                  .arg(daemon.pid()));
    // One grant-device command per candidate, joined with " or ".
    EXPECT_EQ(token.value("fix").toString(), "grant the one that is the token to the token library: ukeyctl "
                                             "grant-device 096e:0702 or ukeyctl grant-device 1a2b:0002.");
}

// No candidate remains once the vendor token is granted, so the detail stops at "counts no token"
// and the fix says to plug in the token.
TEST_F(FakeUsb, DoctorWithoutACandidateSaysToPlugInTheToken)
{
    for (const FakeDevice &device : {kHub, kKeyboard, kMouse})
        plugIn(device);
    plugIn(kVendorToken, true);
    startDaemon();
    const ukeytest::Result r = ukeyctl({"doctor", "--json"});
    const QJsonObject token = doctorChecks(r.out).value("token");
    EXPECT_EQ(token.value("detail").toString(), QString("the daemon (pid %1) counts no token").arg(daemon.pid()))
        << describe(r);
    EXPECT_EQ(token.value("fix").toString(), "plug in the token (lsusb should list it).");
}

} // namespace
