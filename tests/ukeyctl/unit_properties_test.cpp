// The daemon unit's confinement as systemd-run takes it for ukeyctl's fenced
// child (doctor's test-load, check-library): read from the packaged unit.
#include "fenced_library.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QString packagedUnit()
{
    QFile unit(QStringLiteral(UNIT_SOURCE));
    EXPECT_TRUE(unit.open(QIODevice::ReadOnly)) << UNIT_SOURCE;
    return QString::fromUtf8(unit.readAll());
}

// Every wall of the packaged unit goes along, each as often as the unit
// gives it; how the daemon starts and ends does not.
TEST(UnitSandboxProperties, CarryEveryWallOfThePackagedUnitAndNothingOfItsStart)
{
    const QStringList properties = ukeyctl::unitSandboxProperties(packagedUnit());
    for (const char *wall : {"ProtectSystem=strict", "PrivateTmp=yes", "DevicePolicy=closed",
                             "DeviceAllow=char-usb_device rw", "DeviceAllow=char-hidraw rw", "NoNewPrivileges=yes",
                             "MemoryDenyWriteExecute=yes", "RestrictAddressFamilies=AF_UNIX AF_NETLINK",
                             "SystemCallFilter=@system-service", "SystemCallFilter=~@privileged @resources",
                             "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_KILL", "SystemCallArchitectures=native"})
        EXPECT_EQ(properties.count(QLatin1String(wall)), 1) << wall << "\n" << properties.join('\n').toStdString();
    for (const QString &property : properties) {
        for (const char *start : {"Type=", "BusName=", "ExecStart=", "Restart=", "RestartSec=", "Description=",
                                  "WantedBy=", "StartLimitIntervalSec=", "Documentation="})
            EXPECT_FALSE(property.startsWith(QLatin1String(start))) << property.toStdString();
    }
}

// A drop-in's settings (systemctl cat prints them after the unit) come too,
// comments do not.
TEST(UnitSandboxProperties, DropInsAddAndCommentsAreSkipped)
{
    const QStringList properties = ukeyctl::unitSandboxProperties(
        QStringLiteral("# /lib/systemd/system/x.service\n[Unit]\nDescription=x\n[Service]\nExecStart=/bin/x\n"
                       "PrivateTmp=yes\n; PrivateNetwork=yes, left out\n# ProtectHome=no, left out\n\n"
                       "# /etc/systemd/system/x.service.d/y.conf\n"
                       "[Service]\nMemoryDenyWriteExecute=no\n[Install]\nWantedBy=multi-user.target\n"));
    EXPECT_EQ(properties, (QStringList{"PrivateTmp=yes", "MemoryDenyWriteExecute=no"}));
}

} // namespace
