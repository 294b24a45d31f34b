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
    const QCommandLineOption forwarded(
        u"trust-forwarded-for"_s,
        u"Behind a reverse proxy: take the client's address from X-Forwarded-For."_s);
    const QCommandLineOption deleteReport(u"delete-report"_s, u"Remove one report and exit."_s,
                                          u"id"_s);
    parser.addOptions({listen, database, perHour, forwarded, deleteReport});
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
    options.trustForwardedFor = parser.isSet(forwarded);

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
