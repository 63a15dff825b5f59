// The token handles that one process holds, as the simulated token's journal
// tells them: connections (SKF_ConnectDev against SKF_DisConnectDev), key
// handles (SKF_SetSymmKey against SKF_CloseHandle) and application handles
// (SKF_CreateApplication and SKF_OpenApplication against SKF_CloseApplication).
// A disconnection is not taken as closing the key and application handles that
// the token releases with it: the daemon closes each one itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class HandleTally
{
public:
    struct Handles {
        QSet<QByteArray> live;
        int opened = 0; // since the start: shows that the journal was read
    };

    HandleTally(QString journalPath, qint64 pid);

    // Reads the journal lines written since the last update.
    void update();

    const Handles &connections() const { return connections_; }
    const Handles &keys() const { return keys_; }
    const Handles &applications() const { return applications_; }
    // The handles still open, e.g. "hKey=0x5".
    QStringList open() const;

private:
    void take(const QList<QByteArray> &fields);

    QString path_;
    QByteArray prefix_;
    qint64 offset_ = 0;
    Handles connections_, keys_, applications_;
};
