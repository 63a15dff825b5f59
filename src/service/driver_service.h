// The driver service object: the one object through which the host
// authentication framework reaches the token on the system bus.
//
// The declaration order below is the interface: signals first, then the
// methods, each group in bus order. The private slot is not on the bus.
#pragma once

#include "skf/handles.h"

#include <QDBusAbstractAdaptor>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class PresenceMonitor;
class PresenceRecorder;
class QDBusServiceWatcher;

class LirnUkeyDriverVevovoDbusService : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.lirn.UkeyvevovoIndentifyDriver")

public:
    enum DeviceState { Closed = 1, Opened = 2 };
    enum WorkState { Idle = 1, Enrolling = 2, EnrollStopped = 3, Verifying = 4, VerifyStopped = 5 };
    // How long a presence look waits for a session to end before it runs anyway.
    static constexpr int kPostponedLookBoundMs = 30000;

    explicit LirnUkeyDriverVevovoDbusService(QObject *parent);
    ~LirnUkeyDriverVevovoDbusService() override;

    bool isDeviceOpen() const;

signals:
    void enrollRequestPassword(const QString &req_id, const QString &msg);
    void enrollStatusChanged(const QString &id, int code, const QString &msg);
    void verifyRequestPassword(const QString &req_id, const QString &msg);
    void verifyStatusChanged(const QString &id, int code, const QString &msg);
    void DataExportStatus(const QString &id, int code, const QString &msg);
    void DataImportStatus(const QString &id, int code, const QString &msg);
    void restStatus(const QString &id, int code, const QString &msg);

public slots:
    // Device session (src/device/session.cpp)
    QString getDeviceName();
    int getDeviceCount();
    void setStorageType(int type);
    void openDevice(int i);
    void releaseDevice(int i);
    // Reset (src/device/reset.cpp)
    void resetDevice(int i);
    // Enrolment (src/auth/enroll.cpp)
    void enroll(const QString &userId, const QString &fingerName);
    void enrollWork(const QString &req_id, const QString &password);
    void stopEnroll();
    // Verification (src/auth/verify.cpp)
    void verify(const QString &userId, int tryCount);
    void verifyWork(const QString &req_id, const QString &password);
    void verifyStop();
    // Per-user deletion (src/device/reset.cpp)
    void deleteFingerByName(const QString &userId, const QString &fingerName);
    void deleteAllFeatureByUserId(const QString &userId);
    // Enrolment records (src/host/records.cpp)
    QStringList listfingers(const QString &userId);
    // Accepted and ignored (src/service/driver_service.cpp)
    void renamefingerName(const QString &userId, const QString &fingerName, const QString &newName);
    void exportAllDataFromDevice(const QString &path);
    void exportDataStop();
    void importAllDataToDevice();
    void importDataStop();

private slots:
    // Presence tracking (src/host/presence.cpp)
    void onListenDevAction();
    void syncPresenceBetweenCalls();

private:
    // Start-up (src/service/driver_service.cpp)
    void runStartupSequence();
    // A token library that fails (src/service/token_library.cpp)
    void watchTokenLibrary();
    void withdrawAfterLibraryFailure();

    // Presence tracking
    void followPresence();
    void resumePostponedPresenceSync();
    void lookDespiteSession();
    void applyPresence(int tokenCount);
    void reportPresenceChange(bool present);

    // The caller that opened the token (src/device/session_owner.cpp)
    void rememberSessionOwner();
    void forgetSessionOwner();
    void endSessionOfCallerThatLeft(const QString &name);

    // Device session
    ULONG enumerateTokens(std::vector<std::string> &names);
    int countListedTokens();
    bool connectToken(std::string name, int i);
    // Whether a way out of a session lets the token go (verifyStop keeps it).
    enum class Connection { Keep, Release };
    void endSession(WorkState after, Connection connection);
    void resetSessionState(WorkState after);

    // Device authentication (src/auth/device_auth.cpp)
    bool authenticateDevice();

    // Enrolment and verification endings
    void endEnroll(const QString &message);
    void endEnrollWork();
    void endVerifyWork();
    bool createMarkerOrRollBack(const QByteArray &appName);
    bool verifyUserPin(const QByteArray &appName, const QString &password);

    // Token applications (src/device/reset.cpp)
    ULONG listApplications(std::vector<std::string> &names);
    bool deleteApplication(std::string name);
    bool connectForReset(int i);
    void finishReset(int i);
    bool wipeToken();
    bool deleteUserEnrolment(const QString &userId);

    // Service state record.
    int deviceState = Closed;
    int deviceIndex = -1;
    int workState = Idle;
    QString currentFingerName;
    QString currentUserId;
    skf::DeviceHandle hDev;

    // Presence tracking: what the last synchronisation saw, and a look that
    // waits for the caller holding the token to release it, but not for
    // longer than kPostponedLookBoundMs.
    std::optional<int> lastTokenCount; // the token is present when it is above 0
    bool presenceSyncPostponed = false;
    bool lookingAtPresence = false;
    QTimer postponedLookDeadline;
    PresenceRecorder *rowRecorder = nullptr;
    PresenceMonitor *presenceMonitor = nullptr; // none without udev

    // The bus connection that opened the token: when it leaves the bus (a
    // greeter that crashed), the session is released.
    QString sessionOwner;
    QDBusServiceWatcher *sessionOwnerWatcher = nullptr;
};
