#include "shell/InstanceBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <QUrl>
#include <limits>

namespace keldwick {

namespace {

// Showing the panel is answered at once: the bus's own default is long enough.
constexpr int showPanelTimeoutMs = 25'000;
// A move is answered once the owner is done with its items, which may take as long as
// copying them or as another program holds the journal: the launcher waits for as long as
// the owner runs (libdbus's "no timeout"). Ctrl+C ends the wait, not the move.
constexpr int moveTimeoutMs = std::numeric_limits<int>::max();

}  // namespace

InstanceBus::InstanceBus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

InstanceBus::Claim InstanceBus::claim() {
    if (!bus_.isConnected() || !bus_.interface()) return Claim::noBus;
    // The object first: a launch that sees the name taken calls it at once.
    const QString path = QString::fromLatin1(objectPath);
    const bool registered = bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    const auto reply = bus_.interface()->registerService(QString::fromLatin1(serviceName),
                                                         QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owner;
    if (registered) bus_.unregisterObject(path);
    return reply.isValid() ? Claim::taken : Claim::noBus;
}

namespace {

// The owner's name is taken but its object isn't there yet: it is still starting.
bool ownerStarting(const QDBusError& error) {
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod ||
           error.type() == QDBusError::UnknownInterface;
}

constexpr int startingOwnerRetryMs = 100;

}  // namespace

void InstanceBus::handOver(const QStringList& moveUris, std::function<void(HandOver)> done) {
    const QString method = moveUris.isEmpty() ? QStringLiteral("ShowPanel") : QStringLiteral("MoveToDrive");
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName),
                                                          QString::fromLatin1(objectPath),
                                                          QString::fromLatin1(serviceName), method);
    if (!moveUris.isEmpty()) message << moveUris;
    call(message, std::chrono::steady_clock::now() + std::chrono::milliseconds(startingOwnerWaitMs), std::move(done));
}

void InstanceBus::call(const QDBusMessage& message, std::chrono::steady_clock::time_point giveUpAt,
                       std::function<void(HandOver)> done) {
    const bool move = message.member() == QLatin1String("MoveToDrive");
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(message, move ? moveTimeoutMs : showPanelTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, message, giveUpAt, move, done = std::move(done)]() mutable {
                watcher->deleteLater();
                if (!watcher->isError()) {
                    done(HandOver{HandOver::Outcome::delivered, {}});
                    return;
                }
                const QDBusError error = watcher->error();
                if (error.name() == QLatin1String(refusedError)) {
                    done(HandOver{HandOver::Outcome::refused, error.message().toStdString()});
                    return;
                }
                if (ownerStarting(error) && std::chrono::steady_clock::now() < giveUpAt) {
                    QTimer::singleShot(startingOwnerRetryMs, this, [this, message, giveUpAt, done = std::move(done)] {
                        call(message, giveUpAt, std::move(done));
                    });
                    return;
                }
                // The owner left the bus without answering: it took the items and quit (a
                // hang ends in no error, as the wait has no limit).
                if (move && error.type() == QDBusError::NoReply) {
                    done(HandOver{HandOver::Outcome::ownerQuit, error.message().toStdString()});
                    return;
                }
                qWarning("keldwick: the running instance did not answer: %s", qPrintable(error.message()));
                const bool gone = error.type() == QDBusError::ServiceUnknown ||
                                  error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
                done(HandOver{gone ? HandOver::Outcome::noOwner : HandOver::Outcome::undelivered,
                              error.message().toStdString()});
            });
}

// The caller's answer goes out when a bus slot returns, so the work waits for the event
// loop: a move's planning or a panel being built never holds a launcher past its wait.
void InstanceBus::ShowPanel() {
    QMetaObject::invokeMethod(this, [this] { emit showPanelRequested(); }, Qt::QueuedConnection);
}

std::vector<std::string> InstanceBus::localPaths(const QStringList& uris) {
    std::vector<std::string> paths;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("file")) continue;
        // A file URI naming another host is not on this computer.
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) continue;
        // Decoded to bytes here, not through a string: a name need not be UTF-8.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (path.startsWith('/')) paths.emplace_back(path.constData(), static_cast<size_t>(path.size()));
    }
    return paths;
}

void InstanceBus::requestMove(const QStringList& uris, MoveAnswer answer) {
    std::vector<std::string> paths = localPaths(uris);
    if (paths.empty()) {
        answer({"None of these items is on this computer, so none of them can move to the drive."});
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, paths = std::move(paths), answer = std::move(answer)] { emit moveRequested(paths, answer); },
        Qt::QueuedConnection);
}

QString InstanceBus::MoveToDrive(const QStringList& uris, const QDBusMessage& message) {
    message.setDelayedReply(true);
    QDBusConnection bus = bus_;
    auto replied = std::make_shared<bool>(false);
    requestMove(uris, [bus, message, replied](const std::vector<std::string>& stays) mutable {
        if (*replied) return;
        *replied = true;
        if (stays.empty()) {
            bus.send(message.createReply(QString()));
            return;
        }
        QString lines;
        for (const std::string& line : stays) {
            if (!lines.isEmpty()) lines += QLatin1Char('\n');
            lines += QString::fromStdString(line);
        }
        bus.send(message.createErrorReply(QString::fromLatin1(refusedError), lines));
    });
    return {};
}

}  // namespace keldwick
