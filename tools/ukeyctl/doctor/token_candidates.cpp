// A token the package's list does not name and the administrator has not
// tagged gets no device node the token library may open, so the library
// lists no token: doctor names the devices plugged in that could be it
// (usb_devices.h says which) and how to grant one.
#include "token_candidates.h"

#include "../texts.h" // by its path, for lupdate
#include "../usb_devices.h"

#include <QStringList>

namespace ukeyctl {
namespace doctor {

TokenCandidates ungrantedTokenCandidates()
{
    QStringList devices, commands;
    for (const UsbDevice &device : usbDevices()) {
        if (!couldBeToken(device) || grantedToTokenLibrary(device))
            continue;
        devices << (device.name.isEmpty() ? device.ids()
                                          : device.ids() + QStringLiteral(" \"") + device.name + QLatin1Char('"'));
        commands << QStringLiteral("ukeyctl grant-device ") + device.ids();
    }
    commands.removeDuplicates();
    if (devices.isEmpty())
        return {};
    const QString fix =
        commands.size() == 1
            ? GrantText::tr("if it is the token, grant it to the token library: %1.").arg(commands.first())
            : GrantText::tr("grant the one that is the token to the token library: %1.")
                  .arg(commands.join(GrantText::tr(" or ", "between two commands")));
    return {devices.join(QStringLiteral(", ")), fix};
}

} // namespace doctor
} // namespace ukeyctl
