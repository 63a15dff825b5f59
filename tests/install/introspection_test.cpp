// The interface description kept in data/ and installed for the bus's
// tools is what the running daemon introspects.
#include "ukeytest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// The elements of the driver's interface in document order, each as its name
// and sorted attributes ("arg direction=in name=i type=i"), closing ones as
// "/name": what two descriptions of one interface share, whatever their
// layout, comments and other interfaces.
QStringList interfaceElements(const QString &xml)
{
    QXmlStreamReader reader(xml);
    QStringList elements;
    int depth = 0; // inside the interface when above 0
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const bool entering = reader.name() == QLatin1String("interface")
                                  && reader.attributes().value("name") == ukeytest::kInterface;
            if (depth == 0 && !entering)
                continue;
            ++depth;
            QStringList attributes;
            for (const QXmlStreamAttribute &a : reader.attributes())
                attributes << a.name().toString() + '=' + a.value().toString();
            std::sort(attributes.begin(), attributes.end());
            elements << (QStringList{reader.name().toString()} + attributes).join(' ');
        } else if (reader.isEndElement() && depth > 0) {
            --depth;
            elements << '/' + reader.name().toString();
        }
    }
    if (reader.hasError())
        ADD_FAILURE() << "unreadable XML: " << reader.errorString().toStdString();
    return elements;
}

int countStarting(const QStringList &elements, const QString &prefix)
{
    return int(std::count_if(elements.begin(), elements.end(), [&](const QString &e) { return e.startsWith(prefix); }));
}

} // namespace

TEST(Introspection, EqualsTheInterfaceDescription)
{
    ukeytest::resetSandbox();
    ukeytest::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    ukeytest::Client client;
    const QStringList live = interfaceElements(client.introspect());

    QFile file(QStringLiteral(INTERFACE_XML));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << INTERFACE_XML;
    const QStringList kept = interfaceElements(QString::fromUtf8(file.readAll()));

    EXPECT_EQ(countStarting(live, "method "), 20);
    EXPECT_EQ(countStarting(live, "signal "), 7);
    EXPECT_EQ(kept.join('\n').toStdString(), live.join('\n').toStdString())
        << "data/com.lirn.UkeyvevovoIndentifyDriver.xml differs from the daemon's introspection";
}
