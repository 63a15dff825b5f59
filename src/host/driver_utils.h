// Host-side helpers of the driver: files, the framework database, the locale.
#pragma once

#include <QString>

// The driver's data directory; one empty marker file per enrolled user.
extern const QString dataDir;

// What one update of this driver's row in the framework's database came to.
struct RowUpdate {
    bool done = false;
    bool locked = false; // another process holds the database: worth another try
    QString failure;     // in words, when not done
};

class DriverUtils
{
public:
    static DriverUtils *instance();

    // Creates path with all missing parents, each synced into its parent,
    // and keeps path itself its owner's alone (no access for group or
    // others). A failure is logged; false when path is no durable directory.
    bool ensureDir(const QString &path);
    // Removes a file, a symbolic link (never what it points to) or a whole
    // directory tree, then syncs the directory that held it. Silent; whatever
    // resists removal stays. True when nothing is left at path and that
    // directory was synced.
    bool removePath(const QString &path);
    // Mirrors token presence into this driver's row of the framework database,
    // waiting at most kLookLockWaitMs for a lock; a failure is logged.
    bool setDeviceStatus(bool present);
    // The same, waiting at most lockWaitMs for another process's lock, and
    // logging nothing.
    RowUpdate updateDeviceStatus(bool present, int lockWaitMs);
    // Marks the token absent for good, as the package's removal needs: removes
    // the presence marker and sets this driver's row to 0, waiting up to
    // kWithdrawLockWaitMs for a framework that holds its database. Says its
    // outcome on standard error; false when the framework database is there
    // but could not be updated.
    bool withdrawPresence();

    // A look never holds the event loop for long; a withdrawal waits for the
    // framework.
    static constexpr int kLookLockWaitMs = 100;
    static constexpr int kWithdrawLockWaitMs = 20000;
    // True when the host's default locale asks for Chinese prompts.
    bool isChineseLocale();

private:
    DriverUtils() = default;
    void removeTree(const QString &path);
    void keepPrivate(const QString &path);
};
