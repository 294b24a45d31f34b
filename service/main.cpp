#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

#include "service/reportservice.h"
#include "service/store.h"

using namespace Qt::StringLiterals;

namespace {

int Fail(const QString &message)
{
    std::fprintf(stderr, "newsbench-reportd: %s\n", qPrintable(message));
    return 1;
}

// "127.0.0.1:8080", "[::1]:8080", ":8080" (every address) or "8080".
bool ParseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : text.first(colon);
    bool ok = false;
    const uint number = (colon < 0 ? text : text.sliced(colon + 1)).toUInt(&ok);
    if (!ok || number > 65535)
        return false;
    *port = quint16(number);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    if (host.isEmpty()) {
        *address = QHostAddress::Any;
        return true;
    }
    if (host == u"localhost")
        host = u"127.0.0.1"_s;
    return address->setAddress(host);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"newsbench-reportd"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Receives the reports of the newsbench desktop program and ranks news servers on web pages."_s);
    parser.addHelpOption();
    const QCommandLineOption listen(
        u"listen"_s, u"Address and port to serve HTTP on (default 127.0.0.1:8080)."_s,
        u"address:port"_s, u"127.0.0.1:8080"_s);
    const QCommandLineOption database(
        u"database"_s, u"SQLite file, or postgresql://user[:password]@host[:port]/database."_s,
        u"file-or-url"_s);
    const QCommandLineOption perHour(
        u"reports-per-hour"_s,
        u"Reports one client address may store in an hour; 0 for no limit (default 20)."_s,
        u"count"_s, u"20"_s);
    const QCommandLineOption proxy(
        u"trusted-proxy"_s,
        u"A reverse proxy in front (repeatable): a request it passes on comes from the address "
        u"it adds to X-Forwarded-For, read from the right past the trusted proxies."_s,
        u"address[/prefix]"_s);
    const QCommandLineOption loopbackProxy(
        u"trust-forwarded-for"_s,
        u"The same as --trusted-proxy 127.0.0.0/8 --trusted-proxy ::1: a proxy on this machine."_s);
    const QCommandLineOption connections(
        u"max-connections"_s, u"Connections served at once; more are refused (default 512)."_s,
        u"count"_s, u"512"_s);
    const QCommandLineOption perClient(
        u"max-connections-per-client"_s,
        u"Connections at once from one client address, an IPv6 client counted by its /64; "
        u"trusted proxies are not counted; 0 for no limit (default 32)."_s,
        u"count"_s, u"32"_s);
    const QCommandLineOption deleteReport(u"delete-report"_s, u"Remove one report and exit."_s,
                                          u"id"_s);
    parser.addOptions(
        {listen, database, perHour, proxy, loopbackProxy, connections, perClient, deleteReport});
    parser.process(app);

    if (!parser.isSet(database))
        return Fail(u"--database FILE or --database postgresql://... is required"_s);
    QString error;
    const std::unique_ptr<Store> store = Store::open(parser.value(database), &error);
    if (!store)
        return Fail(u"cannot open the database %1: %2"_s.arg(parser.value(database), error));

    if (parser.isSet(deleteReport)) {
        bool ok = false;
        const qint64 id = parser.value(deleteReport).toLongLong(&ok);
        if (!ok || !store->deleteReport(id, &error))
            return Fail(ok ? error : u"not a report number: "_s + parser.value(deleteReport));
        std::printf("deleted report %lld\n", static_cast<long long>(id));
        return 0;
    }

    ServiceOptions options;
    bool ok = false;
    options.limits.reportsPerHour = parser.value(perHour).toInt(&ok);
    if (!ok || options.limits.reportsPerHour < 0)
        return Fail(u"--reports-per-hour wants a number from 0 up"_s);
    for (const QString &subnet : parser.values(proxy)) {
        const Subnet parsed = QHostAddress::parseSubnet(subnet);
        if (parsed.first.isNull())
            return Fail(u"--trusted-proxy wants an address or address/prefix, not "_s + subnet);
        options.trustedProxies << parsed;
    }
    if (parser.isSet(loopbackProxy))
        options.trustedProxies << QHostAddress::parseSubnet(u"127.0.0.0/8"_s)
                               << QHostAddress::parseSubnet(u"::1"_s);
    options.guard.maxConnections = parser.value(connections).toInt(&ok);
    if (!ok || options.guard.maxConnections < 1)
        return Fail(u"--max-connections wants a number from 1 up"_s);
    options.guard.maxConnectionsPerClient = parser.value(perClient).toInt(&ok);
    if (!ok || options.guard.maxConnectionsPerClient < 0)
        return Fail(u"--max-connections-per-client wants a number from 0 up"_s);

    QHostAddress address;
    quint16 port = 0;
    if (!ParseListen(parser.value(listen), &address, &port))
        return Fail(u"--listen wants address:port, such as 127.0.0.1:8080"_s);
    ReportService service(*store, options);
    const quint16 listening = service.listenOn(address, port);
    if (listening == 0)
        return Fail(u"cannot listen on "_s + parser.value(listen));
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    // Tests and scripts read the port from this line when they asked for port 0.
    std::printf("newsbench-reportd: listening on http://%s:%u/\n", qPrintable(shown), listening);
    std::fflush(stdout);
    return app.exec();
}
