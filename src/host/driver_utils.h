// Host-side helpers of the driver: files, the framework database, the locale.
#pragma once

#include <QString>

// The driver's data directory; one empty marker file per enrolled user.
extern const QString dataDir;

class DriverUtils
{
public:
    static DriverUtils *instance();

    // Creates path with all missing parents; a failure is logged, not returned.
    void ensureDir(const QString &path);
    // Removes a file, a symbolic link (never what it points to) or a whole
    // directory tree. Silent; whatever resists removal stays.
    void removePath(const QString &path);
    // Mirrors token presence into this driver's row of the framework database.
    bool setDeviceStatus(bool present);
    // Marks the token absent for good, as the package's removal needs: removes
    // the presence marker and sets this driver's row to 0. False when the
    // framework database is there but could not be updated.
    bool withdrawPresence();
    // True when the host's default locale asks for Chinese prompts.
    bool isChineseLocale();

private:
    DriverUtils() = default;
    void removeTree(const QString &path);
};
