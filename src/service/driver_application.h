// The core application, the object registered on the bus. QtDBus tells the
// parent of an adaptor, not the adaptor, which bus call is being served: the
// service reaches the caller through this context.
#pragma once

#include <QCoreApplication>
#include <QDBusContext>

class DriverApplication : public QCoreApplication, public QDBusContext
{
    Q_OBJECT

public:
    DriverApplication(int &argc, char **argv) : QCoreApplication(argc, argv) {}
};
